#include "translators/translator_registry.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>

#include "core/async.hpp"
#include "core/language_codes.hpp"

namespace pw {

// Holds the translation lock. Backends unloaded while it was held are
// released before it is given up, so no call can be using them any more.
class TranslatorRegistry::EngineLock {
 public:
  explicit EngineLock(TranslatorRegistry& registry) : registry_(registry) {
    check_off_event_loop("The translation lock");
    registry_.translation_lock_.lock();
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

TranslatorRegistry::TranslatorRegistry(BackendFactory factory,
                                       std::shared_ptr<LiteLLMSettingsStore> settings_store)
    : factory_(std::move(factory)), settings_store_(std::move(settings_store)) {}

TranslatorRegistry::~TranslatorRegistry() {
  // Queued translations are dropped; a running one is waited for.
  engine_pool_.stop();
  engine_pool_.join();
}

TranslatorRegistry::BackendPtr TranslatorRegistry::find(const std::string& name) const {
  for (const auto& [loaded, backend] : backends_) {
    if (loaded == name) return backend;
  }
  return nullptr;
}

bool TranslatorRegistry::load(const std::string& name, std::string* failure) {
  EngineLock engine(*this);
  BackendRequest request;
  {
    std::lock_guard state(state_lock_);
    if (find(name)) {
      spdlog::info("Backend '{}' is already loaded.", name);
      return true;
    }
    request.name = name;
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
    if (name == "litellm" && request.litellm.empty()) request.litellm = settings_store_->load();
    BackendPtr backend = factory_(request);
    if (!backend->activate()) {
      spdlog::error("Failed to activate {} backend.", name);
      if (failure) {
        *failure = backend->activation_error();
        if (failure->empty()) *failure = "The " + name + " backend could not be activated";
      }
      return false;
    }
    std::lock_guard state(state_lock_);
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
    if (name == active_backend_) {
      spdlog::warn("Cannot unload the active backend '{}'. Switch active backend first.", name);
      return false;
    }
    backend = std::move(it->second);
    backends_.erase(it);
    retired_.push_back(std::move(backend));
  }
  // The backend's memory (a model, for one) goes now, or when the running
  // translation ends; a translation may be using it.
  settle_if_idle();
  spdlog::info("Backend '{}' unloaded.", name);
  return true;
}

void TranslatorRegistry::release_retired() {
  std::vector<BackendPtr> retired;
  {
    std::lock_guard state(state_lock_);
    retired.swap(retired_);
  }
  for (auto& backend : retired) {
    backend->unload();
    backend.reset();
  }
}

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
    litellm_config_ = settings;
  }
  // The settings file and the keyring are written outside the state lock.
  std::lock_guard saving(settings_lock_);
  settings_store_->save(settings);
  spdlog::info("LiteLLM config updated: model={}", settings.model);
}

LiteLLMSettings TranslatorRegistry::litellm_config() {
  {
    std::lock_guard state(state_lock_);
    if (!litellm_config_.empty()) return litellm_config_;
  }
  std::lock_guard saving(settings_lock_);
  return settings_store_->load();
}

std::string TranslatorRegistry::translate(const std::string& text) {
  return translate_text(text, "", "");
}

std::vector<std::string> TranslatorRegistry::translate_batch(
    const std::vector<std::string>& texts) {
  return translate_texts(texts, "", "");
}

// The pair and the backend are read once the translation lock is held: the
// translation keeps them however the registry changes while it runs.
template <class Call>
auto TranslatorRegistry::with_pair(const std::string& source, const std::string& target,
                                   const std::string& backend_name, Call call) {
  EngineLock engine(*this);
  LanguagePair pair;
  BackendPtr backend;
  {
    std::lock_guard state(state_lock_);
    pair = {normalize_language_code(source, source_lang_),
            normalize_language_code(target, target_lang_)};
    const std::string& name = backend_name.empty() ? active_backend_ : backend_name;
    backend = find(name);
    if (!backend) throw std::runtime_error("Active backend '" + name + "' is not loaded.");
  }
  return call(*backend, pair);
}

std::string TranslatorRegistry::translate_text(const std::string& text, const std::string& source,
                                               const std::string& target,
                                               const std::string& backend) {
  return with_pair(source, target, backend, [&](TranslatorBackend& b, const LanguagePair& pair) {
    return b.translate(text, pair);
  });
}

std::vector<std::string> TranslatorRegistry::translate_texts(const std::vector<std::string>& texts,
                                                             const std::string& source,
                                                             const std::string& target,
                                                             const std::string& backend) {
  return with_pair(source, target, backend, [&](TranslatorBackend& b, const LanguagePair& pair) {
    return b.translate_batch(texts, pair);
  });
}

std::string TranslatorRegistry::change_source_language(const std::string& language) {
  const std::string code = normalize_language_code(language, "auto");
  {
    std::lock_guard state(state_lock_);
    source_lang_ = code;
    source_pending_ = true;
  }
  settle_if_idle();
  return code;
}

std::string TranslatorRegistry::change_target_language(const std::string& language) {
  const std::string code = normalize_language_code(language, "en");
  {
    std::lock_guard state(state_lock_);
    target_lang_ = code;
    target_pending_ = true;
  }
  settle_if_idle();
  return code;
}

void TranslatorRegistry::settle_if_idle() {
  if (!translation_lock_.try_lock()) return;  // the running translation's lock does it
  apply_pending_languages();
  release_retired();
  translation_lock_.unlock();
}

void TranslatorRegistry::apply_pending_languages() {
  std::vector<BackendPtr> backends;
  std::optional<std::string> source;
  std::optional<std::string> target;
  {
    std::lock_guard state(state_lock_);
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
      spdlog::error("Could not change the languages of a backend: {}", e.what());
    }
  }
}

RegistryStatus TranslatorRegistry::get_status() const {
  std::lock_guard state(state_lock_);
  RegistryStatus status{active_backend_, {}, source_lang_, target_lang_};
  for (const auto& entry : backends_) status.loaded_backends.push_back(entry.first);
  return status;
}

}  // namespace pw
