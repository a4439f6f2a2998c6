#pragma once

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "translators/glossary.hpp"
#include "translators/litellm_settings.hpp"
#include "translators/translation_memory.hpp"
#include "translators/translator_backend.hpp"

namespace pw {

// What the registry passes when it creates a backend. Languages are codes for
// `google` and English names for the others.
struct BackendRequest {
  std::string name;
  std::string source_lang;
  std::string target_lang;
  LiteLLMSettings litellm;
};

// Creates a backend by name; throws for a name it does not know.
using BackendFactory = std::function<std::unique_ptr<TranslatorBackend>(const BackendRequest&)>;

// Texts translated together: a page's blocks, or a chunk of a document.
struct SegmentsRequest {
  std::vector<std::string> texts{};    // in reading order
  std::vector<ContextPair> context{};  // the text before them, oldest first
  std::string source{};                // empty: the registry's current language
  std::string target{};
  std::string backend{};           // empty: the active backend
  std::filesystem::path folder{};  // the document's folder, for its glossary
  bool whole = false;              // one request for all (a page), whatever their number
};
struct SegmentsResult {
  std::vector<std::string> translations;  // one per text, in order
  TranslationUsage usage;
};

struct RegistryStatus {
  std::string active_backend;
  std::vector<std::string> loaded_backends;
  std::string source_lang;
  std::string target_lang;
  std::vector<std::string> apertium_pairs{};  // "en-es", whether loaded or not

  bool operator==(const RegistryStatus&) const = default;
};

// The translator backends of the process: which are loaded, which is active,
// and the current language pair. Thread-safe.
//
// Two locks. The state lock guards the names, the active backend and the
// language pair; it is never held across a backend call, so status queries,
// language changes, set_active and unload answer at once from any thread,
// the event loop included. The translation lock is held across every backend
// call (translations and loads): translations run one at a time, and a
// translation keeps the pair it started with. It must never be waited for on
// the event loop: loop code hands translations to engine_pool(), whose one
// thread serialises them without occupying the shared worker pool.
class TranslatorRegistry {
 public:
  TranslatorRegistry(BackendFactory factory, std::shared_ptr<LiteLLMSettingsStore> settings_store);
  ~TranslatorRegistry();
  TranslatorRegistry(const TranslatorRegistry&) = delete;
  TranslatorRegistry& operator=(const TranslatorRegistry&) = delete;

  // Creating and activating a backend is engine work: it waits for a running
  // translation. On failure `failure` (when given) receives the reason.
  bool load(const std::string& name, std::string* failure = nullptr);
  // Never waits: a backend in use is released when its translation ends.
  bool unload(const std::string& name);
  bool set_active(const std::string& name);
  std::string get_active() const;
  std::vector<std::string> get_loaded_backends() const;
  bool is_loaded(const std::string& name) const;
  void set_litellm_config(const LiteLLMSettings& settings);
  // The settings set in this run, else the stored ones (reads the keyring:
  // not on the event loop).
  LiteLLMSettings litellm_config();

  // Where the status reads the Apertium pairs installed; it must answer at
  // once (from what was last read). Set before the loop starts.
  void set_apertium_pairs(std::function<std::vector<std::string>()> pairs) {
    apertium_pairs_ = std::move(pairs);
  }

  // The translation memory and the workspace glossaries every translation
  // consults (either may be null: not used). Set before translations start.
  void set_translation_aids(std::shared_ptr<TranslationMemory> memory,
                            std::shared_ptr<GlossaryStore> glossaries);

  // Every translation looks its text up in the translation memory first (not
  // under the translation lock), gives the engine the glossary terms that
  // occur in it (the glossary of `folder`, the document's folder; empty: the
  // workspace folder's), and remembers what the engine returned.
  std::string translate(const std::string& text, const std::filesystem::path& folder = {});
  std::vector<std::string> translate_batch(const std::vector<std::string>& texts);
  // With a language pair for this call only; an empty language means the
  // registry's current one, an empty backend name the active backend.
  std::string translate_text(const std::string& text, const std::string& source,
                             const std::string& target, const std::string& backend = "",
                             const std::filesystem::path& folder = {});
  std::vector<std::string> translate_texts(const std::vector<std::string>& texts,
                                           const std::string& source, const std::string& target,
                                           const std::string& backend = "",
                                           const std::filesystem::path& folder = {});

  // Remembers a person's correction: `translation` for `text` as `backend`
  // (empty: the active one) would give it between the languages (empty: the
  // current ones) with the glossary of `folder`, so the memory answers with
  // it from now on. False when the memory is not in use or that engine is not
  // loaded (only a loaded engine knows what tells its translations apart).
  bool remember_correction(const std::string& backend, const std::string& source,
                           const std::string& target, const std::filesystem::path& folder,
                           const std::string& text, const std::string& translation);

  // Translates texts that belong together. With an engine that takes context
  // and the "page" mode, they go in batches (all at once when `whole`, else
  // chunk_segments at a time, within the token budget), each shown the
  // context that fits the budget (the newest first) and the batches before
  // it; texts the memory knows join the context instead. Otherwise each text
  // goes alone, as translate_texts does.
  SegmentsResult translate_segments(const SegmentsRequest& request);
  // The context settings in force (never waits).
  ContextSettings context_settings() const;
  // Whether translate_segments sends batches to `backend` (empty: the active one).
  bool sends_batches(const std::string& backend = "") const;
  // How many texts a caller going text by text had best hand over in one
  // call to `backend` (empty: the active one); 1 for most engines.
  std::size_t texts_per_call(const std::string& backend = "") const;

  // Applies from the next translation on; the loaded backends hear of it
  // before their next call (at once when none is running).
  std::string change_source_language(const std::string& language);
  std::string change_target_language(const std::string& language);
  RegistryStatus get_status() const;

  // The one thread on which the event loop's callers run translations and loads.
  boost::asio::thread_pool& engine_pool() { return engine_pool_; }

 private:
  using BackendPtr = std::shared_ptr<TranslatorBackend>;
  class EngineLock;
  // The backend and pair a translation would use now.
  struct Choice {
    BackendPtr backend;
    LanguagePair pair;
    std::string engine;  // its identity; empty: not remembered
    bool operator==(const Choice&) const = default;
  };

  BackendPtr find(const std::string& name) const;
  SegmentsResult run(const SegmentsRequest& request, bool batches_allowed);
  // Under the translation lock: the pending texts of `request` in batches.
  void translate_in_batches(const SegmentsRequest& request, const Choice& used,
                            const Glossary& glossary,
                            std::vector<std::optional<std::string>>& results,
                            std::vector<std::size_t>& translated);
  Choice choose(const std::string& source, const std::string& target,
                const std::string& backend) const;
  // Both run under the translation lock.
  void apply_pending_languages();
  void release_retired();
  // Applies pending languages and releases unloaded backends now if no
  // translation holds the lock (else its holder does, before and after its call).
  void settle_if_idle();

  BackendFactory factory_;
  std::shared_ptr<LiteLLMSettingsStore> settings_store_;

  std::mutex settings_lock_;       // one save of the LLM-service settings at a time
  mutable std::mutex state_lock_;  // never held across a backend call
  std::vector<std::pair<std::string, BackendPtr>> backends_;
  std::vector<BackendPtr> retired_;  // unloaded while a translation ran
  std::string active_backend_ = "google";
  LiteLLMSettings litellm_config_;
  ContextSettings context_;
  std::string source_lang_ = "auto";
  std::string target_lang_ = "en";
  bool source_pending_ = false;  // not yet passed to the loaded backends
  bool target_pending_ = false;

  std::shared_ptr<TranslationMemory> memory_;
  std::shared_ptr<GlossaryStore> glossaries_;
  std::function<std::vector<std::string>()> apertium_pairs_;

  std::mutex translation_lock_;  // held across every backend call
  boost::asio::thread_pool engine_pool_{1};
};

}  // namespace pw
