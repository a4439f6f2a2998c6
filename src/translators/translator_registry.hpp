#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "translators/litellm_settings.hpp"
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

struct RegistryStatus {
  std::string active_backend;
  std::vector<std::string> loaded_backends;
  std::string source_lang;
  std::string target_lang;
};

// The translator backends of the process: which are loaded, which is active,
// and the current language pair. One re-entrant lock is held for the whole of
// every operation, backend calls included, so translations never overlap and
// no caller sees another's temporary language pair. Thread-safe.
class TranslatorRegistry {
 public:
  TranslatorRegistry(BackendFactory factory, std::shared_ptr<LiteLLMSettingsStore> settings_store);
  TranslatorRegistry(const TranslatorRegistry&) = delete;
  TranslatorRegistry& operator=(const TranslatorRegistry&) = delete;

  bool load(const std::string& name);
  bool unload(const std::string& name);
  bool set_active(const std::string& name);
  std::string get_active() const;
  std::vector<std::string> get_loaded_backends() const;
  bool is_loaded(const std::string& name) const;
  void set_litellm_config(const LiteLLMSettings& settings);

  std::string translate(const std::string& text);
  std::vector<std::string> translate_batch(const std::vector<std::string>& texts);
  // With a language pair for this call only; an empty language means the
  // registry's current one, an empty backend name the active backend.
  std::string translate_text(const std::string& text, const std::string& source,
                             const std::string& target, const std::string& backend = "");
  std::vector<std::string> translate_texts(const std::vector<std::string>& texts,
                                           const std::string& source, const std::string& target,
                                           const std::string& backend = "");

  std::string change_source_language(const std::string& language);
  std::string change_target_language(const std::string& language);
  RegistryStatus get_status() const;

 private:
  TranslatorBackend* find(const std::string& name) const;
  TranslatorBackend& require(const std::string& name) const;
  template <class Call>
  auto with_pair(const std::string& source, const std::string& target, const std::string& backend,
                 Call call);

  mutable std::recursive_mutex lock_;
  BackendFactory factory_;
  std::shared_ptr<LiteLLMSettingsStore> settings_store_;
  std::vector<std::pair<std::string, std::unique_ptr<TranslatorBackend>>> backends_;
  std::string active_backend_ = "google";
  LiteLLMSettings litellm_config_;
  std::string source_lang_ = "auto";
  std::string target_lang_ = "en";
};

// The process-wide registry; the first call creates it and loads `google`.
TranslatorRegistry& registry();

}  // namespace pw
