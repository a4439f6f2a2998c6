/*
 * Keeps the loaded translation backends and runs each translation on the one chosen for it, asking
 * the translation memory first. The translation lock serializes work on the engines, while the
 * state lock covers short reads and changes of the backend list, the languages and the settings;
 * where both are held, the translation lock comes first. Language changes and unloads are recorded
 * under the state lock and carried out only by a holder of the translation lock, so they never
 * touch an engine in the middle of a translation. New translations go to the memory after the
 * engine is free again.
 */
#include "translators/translator_registry.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>

#include "core/async.hpp"
#include "core/error_codes.hpp"
#include "core/language_codes.hpp"
#include "core/text.hpp"

namespace pw {

// Holds the translation lock. Backends unloaded while it was held are
// released before it is given up, so no call can be using them any more.
class TranslatorRegistry::EngineLock {
 public:
  explicit EngineLock(TranslatorRegistry& registry) : registry_(registry) {
    check_off_event_loop("The translation lock");
    registry_.translation_lock_.lock();
    // Language changes that arrived while the lock was taken reach the backends here, before the
    // new holder uses one.
    registry_.apply_pending_languages();
  }
  ~EngineLock() {
    registry_.release_retired();
    registry_.translation_lock_.unlock();
  }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

 private:
  TranslatorRegistry& registry_;
};

// The context settings are read through the member, since the parameter has been moved from by
// then; this needs settings_store_ to be declared before context_.
TranslatorRegistry::TranslatorRegistry(BackendFactory factory,
                                       std::shared_ptr<LiteLLMSettingsStore> settings_store)
    : factory_(std::move(factory)),
      settings_store_(std::move(settings_store)),
      context_(settings_store_->load_context()) {}

TranslatorRegistry::~TranslatorRegistry() {
  // Queued translations are dropped; a running one is waited for.
  engine_pool_.stop();
  engine_pool_.join();
}

// The caller holds state_lock_. The returned pointer shares ownership, so the backend outlives its
// removal from the list.
TranslatorRegistry::BackendPtr TranslatorRegistry::find(const std::string& name) const {
  for (const auto& [loaded, backend] : backends_) {
    if (loaded == name) return backend;
  }
  return nullptr;
}

bool TranslatorRegistry::load(const std::string& name, std::string* failure) {
  // Held for the whole load, so two loads of the same name cannot both find it absent, and no
  // translation runs while a model is being loaded.
  EngineLock engine(*this);
  BackendRequest request;
  {
    std::lock_guard state(state_lock_);
    if (find(name)) {
      spdlog::info("Backend '{}' is already loaded.", name);
      return true;
    }
    request.name = name;
    // This backend works with language codes, the others get language names; the second argument
    // is the fallback for each.
    if (name == "google") {
      request.source_lang = normalize_language_code(source_lang_, "auto");
      request.target_lang = normalize_language_code(target_lang_, "en");
    } else {
      request.source_lang = language_code_to_name(source_lang_, "Japanese");
      request.target_lang = language_code_to_name(target_lang_, "English");
    }
    if (name == "litellm" && !litellm_config_.empty()) request.litellm = litellm_config_;
  }
  try {
    // Settings given in this run win over the stored ones. The store is read here, outside the
    // state lock, so status calls need not wait for it.
    if (name == "litellm" && request.litellm.empty()) request.litellm = settings_store_->load();
    BackendPtr backend = factory_(request);
    // Runs without the state lock, as activation may take long. The backend is not listed yet, so
    // nobody else can reach it.
    if (!backend->activate()) {
      spdlog::error("Failed to activate {} backend.", name);
      if (failure) {
        *failure = backend->activation_error();
        // The caller gets a reason even from a backend that gives none. `failure` may be null;
        // then only the log has it.
        if (failure->empty()) *failure = "The " + name + " backend could not be activated";
      }
      return false;
    }
    std::lock_guard state(state_lock_);
    // Listed only after activation succeeded, so a choice never lands on a backend that failed to
    // start. Loading does not make it the active one.
    backends_.emplace_back(name, std::move(backend));
    spdlog::info("{} backend loaded.", name);
    return true;
  } catch (const std::exception& e) {
    spdlog::error("Error loading backend '{}': {}", name, e.what());
    if (failure) *failure = e.what();
    return false;
  }
}

bool TranslatorRegistry::unload(const std::string& name) {
  BackendPtr backend;
  {
    std::lock_guard state(state_lock_);
    auto it = std::find_if(backends_.begin(), backends_.end(),
                           [&](const auto& entry) { return entry.first == name; });
    if (it == backends_.end()) {
      spdlog::info("Backend '{}' is not loaded, nothing to unload.", name);
      return false;
    }
    // Refusing this keeps requests without a backend name working, since they fall back to
    // active_backend_.
    if (name == active_backend_) {
      spdlog::warn("Cannot unload the active backend '{}'. Switch active backend first.", name);
      return false;
    }
    backend = std::move(it->second);
    backends_.erase(it);
    // Moved from one list to the other under a single lock: new choices no longer find it, while a
    // running translation goes on with its own shared pointer.
    retired_.push_back(std::move(backend));
  }
  // The backend's memory (a model, for one) goes now, or when the running
  // translation ends; a translation may be using it.
  settle_if_idle();
  spdlog::info("Backend '{}' unloaded.", name);
  return true;
}

// The caller holds the translation lock. The list is swapped out first, so that unload(), which
// may be slow, runs without the state lock.
void TranslatorRegistry::release_retired() {
  std::vector<BackendPtr> retired;
  {
    std::lock_guard state(state_lock_);
    retired.swap(retired_);
  }
  for (auto& backend : retired) {
    // unload() gives up the model or connections even if a finished call still shares the object;
    // the reset below drops just this list's share.
    backend->unload();
    backend.reset();
  }
}

// A translation already running keeps the backend it chose; the new one counts from the next
// choice on.
bool TranslatorRegistry::set_active(const std::string& name) {
  std::lock_guard state(state_lock_);
  if (!find(name)) {
    spdlog::warn("Cannot set active: backend '{}' is not loaded.", name);
    return false;
  }
  active_backend_ = name;
  spdlog::info("Active backend set to '{}'.", name);
  return true;
}

std::string TranslatorRegistry::get_active() const {
  std::lock_guard state(state_lock_);
  return active_backend_;
}

std::vector<std::string> TranslatorRegistry::get_loaded_backends() const {
  std::lock_guard state(state_lock_);
  std::vector<std::string> names;
  for (const auto& entry : backends_) names.push_back(entry.first);
  return names;
}

bool TranslatorRegistry::is_loaded(const std::string& name) const {
  std::lock_guard state(state_lock_);
  return find(name) != nullptr;
}

void TranslatorRegistry::set_litellm_config(const LiteLLMSettings& settings) {
  {
    std::lock_guard state(state_lock_);
    // Kept in memory first, so it holds for this run even when saving throws. A loaded backend is
    // left as it is: these settings reach one at its next load, while the context settings apply
    // from the next batched translation.
    litellm_config_ = settings;
    context_ = settings.context;
  }
  // The settings file and the keyring are written outside the state lock.
  std::lock_guard saving(settings_lock_);
  settings_store_->save(settings);
  spdlog::info("LiteLLM config updated: model={}", settings.model);
}

// What is read from the store is not kept, so a later call reads it again until settings are given
// in this run.
LiteLLMSettings TranslatorRegistry::litellm_config() {
  {
    std::lock_guard state(state_lock_);
    if (!litellm_config_.empty()) return litellm_config_;
  }
  std::lock_guard saving(settings_lock_);
  return settings_store_->load();
}

void TranslatorRegistry::set_translation_aids(std::shared_ptr<TranslationMemory> memory,
                                              std::shared_ptr<GlossaryStore> glossaries) {
  // No lock is taken here or where these are read, so they have to be set before translations
  // start. Either may be null, which means no memory or no glossary.
  memory_ = std::move(memory);
  glossaries_ = std::move(glossaries);
}

std::string TranslatorRegistry::translate(const std::string& text,
                                          const std::filesystem::path& folder) {
  return translate_text(text, "", "", "", folder);
}

std::vector<std::string> TranslatorRegistry::translate_batch(
    const std::vector<std::string>& texts) {
  return translate_texts(texts, "", "");
}

// Takes state_lock_ itself, so it must be called without it. The engine identity stays empty;
// run() fills it in afterwards, outside the lock. An empty backend name stands for the active one.
TranslatorRegistry::Choice TranslatorRegistry::choose(const std::string& source,
                                                      const std::string& target,
                                                      const std::string& backend_name) const {
  std::lock_guard state(state_lock_);
  Choice choice;
  choice.pair = {normalize_language_code(source, source_lang_),
                 normalize_language_code(target, target_lang_)};
  const std::string& name = backend_name.empty() ? active_backend_ : backend_name;
  choice.backend = find(name);
  if (!choice.backend)
    throw CodedError(ErrorCode::not_loaded, "Active backend '" + name + "' is not loaded.");
  return choice;
}

std::string TranslatorRegistry::translate_text(const std::string& text, const std::string& source,
                                               const std::string& target,
                                               const std::string& backend,
                                               const std::filesystem::path& folder) {
  // One text always gives one translation, as run() throws instead of returning fewer, so front()
  // has an element.
  return translate_texts({text}, source, target, backend, folder).front();
}

std::vector<std::string> TranslatorRegistry::translate_texts(const std::vector<std::string>& texts,
                                                             const std::string& source,
                                                             const std::string& target,
                                                             const std::string& backend,
                                                             const std::filesystem::path& folder) {
  // With false the texts go to translate_each() even on a backend that could take a whole batch
  // with context.
  return run({.texts = texts,
              .source = source,
              .target = target,
              .backend = backend,
              .folder = folder},
             false)
      .translations;
}

// True means the correction was handed to the memory, which drops it silently when switched off or
// unavailable.
bool TranslatorRegistry::remember_correction(const std::string& backend, const std::string& source,
                                             const std::string& target,
                                             const std::filesystem::path& folder,
                                             const std::string& text,
                                             const std::string& translation) {
  check_off_event_loop("Remembering a correction");
  if (!memory_ || text.empty()) return false;
  Choice choice;
  try {
    choice = choose(source, target, backend);
  } catch (const CodedError&) {
    return false;  // that engine is not loaded
  }
  const std::string engine = choice.backend->engine_identity();
  if (engine.empty()) return false;
  const Glossary glossary = glossaries_ ? glossaries_->for_folder(folder) : Glossary{};
  // The key is built as in run(), from the terms occurring in this text, so the next translation
  // of it finds the correction and an older entry is replaced.
  memory_->store({engine, choice.pair.source, choice.pair.target,
                  glossary_version(terms_in(text, glossary)), text},
                 translation);
  return true;
}

SegmentsResult TranslatorRegistry::translate_segments(const SegmentsRequest& request) {
  return run(request, true);
}

ContextSettings TranslatorRegistry::context_settings() const {
  std::lock_guard state(state_lock_);
  return context_;
}

bool TranslatorRegistry::sends_batches(const std::string& backend_name) const {
  std::lock_guard state(state_lock_);
  const BackendPtr backend = find(backend_name.empty() ? active_backend_ : backend_name);
  // The same test as in run(), so the answer matches the path translate_segments() would take at
  // this moment.
  return backend && backend->takes_context() && context_.page_mode();
}

std::size_t TranslatorRegistry::texts_per_call(const std::string& backend_name) const {
  std::lock_guard state(state_lock_);
  const BackendPtr backend = find(backend_name.empty() ? active_backend_ : backend_name);
  // At least 1, so a caller stepping through its texts by this number moves on even if a backend
  // reports 0 or is not loaded.
  return backend ? std::max<std::size_t>(1, backend->texts_per_call()) : 1;
}

namespace {

// The newest pairs of `context` whose tokens fit `budget`, oldest first.
std::vector<ContextPair> fitted(const std::vector<ContextPair>& context, std::size_t budget,
                                const TranslatorBackend& backend) {
  // Walks back from the newest pair and stops at the first that does not fit, so the context has
  // no gaps. With costs 50, 30 and 20 from oldest to newest and a budget of 60, it takes 20, then
  // 30, and stops as 100 exceeds 60: the last two are returned. A newest pair above the budget
  // gives an empty context.
  std::size_t used = 0;
  auto first = context.end();
  while (first != context.begin()) {
    const ContextPair& pair = *(first - 1);
    const std::size_t cost =
        backend.count_tokens(pair.text) + backend.count_tokens(pair.translation);
    if (used + cost > budget) break;
    used += cost;
    --first;
  }
  return {first, context.end()};
}

}  // namespace

void TranslatorRegistry::translate_in_batches(const SegmentsRequest& request, const Choice& used,
                                              const Glossary& glossary,
                                              std::vector<std::optional<std::string>>& results,
                                              std::vector<std::size_t>& translated) {
  // The caller holds the translation lock. `results` arrives with the remembered texts filled in,
  // and `translated` gets the index of each text the engine did, for storing later. The settings
  // are copied once, so a change meanwhile does not affect this call.
  const ContextSettings settings = context_settings();
  // A small window holds the context, the texts and their translations: a
  // quarter of it each at most, the rest for the instructions and the JSON.
  const std::size_t window = used.backend->window_tokens();
  // With settings.tokens at 2000 and a window of 4096, the budget is 1024; a window of 0, no known
  // limit, leaves it at 2000.
  const std::size_t budget =
      window > 0 ? std::min<std::size_t>(settings.tokens, window / 4) : settings.tokens;
  const std::vector<std::string>& texts = request.texts;
  TranslatorBackend& backend = *used.backend;
  std::vector<ContextPair> context = request.context;
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (results[i]) {
      // Remembered translations serve as context too, so the engine sees the wording already in
      // use.
      if (!results[i]->empty()) context.push_back({texts[i], *results[i]});
    } else if (trim_unicode(texts[i]).empty()) {
      // Blank texts are answered here and not listed in `translated`, so they are neither sent nor
      // stored.
      results[i] = "";
    } else {
      pending.push_back(i);
    }
  }
  for (std::size_t next = 0; next < pending.size();) {
    // A chunk: up to chunk_segments texts whose tokens fit the budget (one at least).
    std::size_t end = next + 1;
    std::size_t tokens = backend.count_tokens(texts[pending[next]]);
    // Texts of 60, 30 and 20 tokens with a budget of 100 make a chunk of the first two: 90 fits,
    // 110 does not, and the third opens the next chunk. `whole` puts all pending texts in one
    // chunk whatever their size.
    while (end < pending.size() &&
           (request.whole || (end - next < static_cast<std::size_t>(settings.chunk_segments) &&
                              tokens + backend.count_tokens(texts[pending[end]]) <= budget))) {
      tokens += backend.count_tokens(texts[pending[end]]);
      ++end;
    }
    std::vector<Segment> batch;
    // Ids start at 1 in every chunk, so k - next + 1 is the position in the batch and not in
    // `texts`.
    for (std::size_t k = next; k < end; ++k)
      batch.push_back({static_cast<long long>(k - next + 1), texts[pending[k]]});
    // The context is fitted anew for each chunk, because the translations of the chunk before have
    // been added to it.
    const std::vector<std::string> out = backend.translate_segments(
        batch, fitted(context, budget, backend), used.pair, terms_in_batch(batch, glossary));
    for (std::size_t k = next; k < end; ++k) {
      const std::size_t i = pending[k];
      // Relies on one translation per segment, in order. Results are recorded chunk by chunk, so a
      // failure in a later request keeps the earlier ones.
      results[i] = out[k - next];
      translated.push_back(i);
      context.push_back({texts[i], *results[i]});
    }
    next = end;
  }
}

// The pair and the backend are chosen again once the translation lock is
// held: a translation keeps them however the registry changes while it runs.
// Memory lookups made for another choice are then dropped.
SegmentsResult TranslatorRegistry::run(const SegmentsRequest& request, bool batches_allowed) {
  check_off_event_loop("A translation");
  const std::vector<std::string>& texts = request.texts;
  const Glossary glossary = glossaries_ ? glossaries_->for_folder(request.folder) : Glossary{};
  std::vector<Glossary> terms;
  terms.reserve(texts.size());
  // Each text gets only the terms occurring in it, and its memory key depends on these alone:
  // editing an entry that does not occur in a text leaves its remembered translation valid.
  for (const std::string& text : texts) terms.push_back(terms_in(text, glossary));
  auto key_of = [&](const Choice& choice, std::size_t i) {
    return MemoryKey{choice.engine, choice.pair.source, choice.pair.target,
                     glossary_version(terms[i]), texts[i]};
  };
  // An empty engine identity means the backend's translations are not to be remembered, so both
  // lookup and storing are skipped.
  auto remembered = [&](const Choice& choice, std::size_t i) {
    return memory_ && !choice.engine.empty() && !texts[i].empty();
  };

  // Chosen without the translation lock, so texts found in the memory are answered while another
  // translation is running. The choice throws first if the backend is not loaded, even when every
  // text is remembered.
  Choice looked_up = choose(request.source, request.target, request.backend);
  looked_up.engine = looked_up.backend->engine_identity();
  std::vector<std::optional<std::string>> results(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty())
      results[i] = "";
    else if (remembered(looked_up, i))
      results[i] = memory_->lookup(key_of(looked_up, i));
  }
  SegmentsResult done;
  // Also true for an empty list and for empty texts alone. The usage stays at zero, as no request
  // was sent.
  if (std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); })) {
    for (auto& result : results) done.translations.push_back(std::move(*result));
    return done;
  }

  Choice used;
  std::vector<std::size_t> translated;
  // This and the two variables above outlive the lock's block, because storing and rethrowing
  // happen after it.
  std::exception_ptr failure;
  {
    EngineLock engine(*this);
    used = choose(request.source, request.target, request.backend);
    used.engine = used.backend->engine_identity();
    if (!(used == looked_up)) {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        // Empty texts keep their empty result. The others are not looked up again for the new
        // choice; they go to the engine.
        if (!texts[i].empty()) results[i].reset();
      }
    }
    try {
      if (batches_allowed && used.backend->takes_context() && context_settings().page_mode()) {
        translate_in_batches(request, used, glossary, results, translated);
      } else {
        // Maps the shorter list given to the engine back to `texts`: with text 1 of four
        // remembered, pending is {0, 2, 3}, and a translation reported for k = 1 belongs to
        // results[2].
        std::vector<std::size_t> pending;
        std::vector<std::string> pending_texts;
        std::vector<Glossary> pending_terms;
        for (std::size_t i = 0; i < texts.size(); ++i) {
          if (results[i]) continue;
          pending.push_back(i);
          pending_texts.push_back(texts[i]);
          pending_terms.push_back(terms[i]);
        }
        used.backend->translate_each(pending_texts, used.pair, pending_terms,
                                     [&](std::size_t k, std::string translation) {
                                       results[pending[k]] = std::move(translation);
                                       translated.push_back(pending[k]);
                                     });
      }
    } catch (...) {
      // Held back and not passed on yet, so that the usage is collected and the finished
      // translations are stored before the caller sees the error.
      failure = std::current_exception();  // the first failure ends the call
    }
    // Taken while the lock is held, before another translation can add to it. After a failure too,
    // so its cost is not counted for the next call.
    done.usage = used.backend->take_usage();
  }
  // Stored after the lock is given up, so the next translation need not wait
  // for the disk; what came before a failure is kept too.
  for (std::size_t i : translated) {
    // Stored under the choice that made the translation, not the one first looked up. Results that
    // came from the memory are not in `translated` and are not written again.
    if (remembered(used, i)) memory_->store(key_of(used, i), *results[i]);
  }
  if (failure) std::rethrow_exception(failure);
  done.translations.reserve(results.size());
  for (auto& result : results) done.translations.push_back(std::move(*result));
  return done;
}

std::string TranslatorRegistry::change_source_language(const std::string& language) {
  const std::string code = normalize_language_code(language, "auto");
  {
    std::lock_guard state(state_lock_);
    source_lang_ = code;
    // The backends hear of it later, but translations follow at once, since choose() reads
    // source_lang_ and passes the pair along.
    source_pending_ = true;
  }
  // Called after the state lock is given up, because settling takes that lock itself.
  settle_if_idle();
  return code;
}

std::string TranslatorRegistry::change_target_language(const std::string& language) {
  const std::string code = normalize_language_code(language, "en");
  {
    std::lock_guard state(state_lock_);
    target_lang_ = code;
    // Each language has its own flag, so changing the target does not set the source on the
    // backends again.
    target_pending_ = true;
  }
  settle_if_idle();
  return code;
}

// Never waits, so a language change or an unload returns at once during a long translation. If the
// lock is taken, retired backends are released when its EngineLock ends, and pending languages are
// applied when the next one begins.
void TranslatorRegistry::settle_if_idle() {
  if (!translation_lock_.try_lock()) return;  // the running translation's lock does it
  apply_pending_languages();
  release_retired();
  translation_lock_.unlock();
}

// The caller holds the translation lock, as backends may rebuild their clients here. The state
// lock is held just long enough to copy the list and the languages.
void TranslatorRegistry::apply_pending_languages() {
  std::vector<BackendPtr> backends;
  std::optional<std::string> source;
  std::optional<std::string> target;
  {
    std::lock_guard state(state_lock_);
    // Reading and clearing the flag in one step under the lock means a change made after this
    // point sets it again and is picked up by the next holder.
    if (std::exchange(source_pending_, false)) source = source_lang_;
    if (std::exchange(target_pending_, false)) target = target_lang_;
    if (!source && !target) return;
    for (const auto& entry : backends_) backends.push_back(entry.second);
  }
  for (const auto& backend : backends) {
    try {
      if (source) backend->change_source_language(*source);
      if (target) backend->change_target_language(*target);
    } catch (const std::exception& e) {
      // One backend's failure does not keep the others from the new languages. The flags are
      // already cleared, so this change is not tried again.
      spdlog::error("Could not change the languages of a backend: {}", e.what());
    }
  }
}

RegistryStatus TranslatorRegistry::get_status() const {
  // One lock for the whole status, so the active backend, the list and the languages belong to the
  // same moment.
  std::lock_guard state(state_lock_);
  RegistryStatus status{active_backend_, {}, source_lang_, target_lang_};
  for (const auto& entry : backends_) status.loaded_backends.push_back(entry.first);
  // Optional, and called with state_lock_ held, so the function must not call back into the
  // registry.
  if (apertium_pairs_) status.apertium_pairs = apertium_pairs_();
  return status;
}

}  // namespace pw
