#include "translators/translator_registry.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>

#include "core/layout.hpp"
#include "translators/backend_factory.hpp"
#include "translators/credential_store.hpp"
#include "translators/language_codes.hpp"
#include "translators/litellm_config.hpp"

namespace pw {

TranslatorRegistry::TranslatorRegistry(BackendFactory factory,
                                       std::shared_ptr<LiteLLMSettingsStore> settings_store)
    : factory_(std::move(factory)), settings_store_(std::move(settings_store)) {}

TranslatorBackend* TranslatorRegistry::find(const std::string& name) const {
  for (const auto& [loaded, backend] : backends_) {
    if (loaded == name) return backend.get();
  }
  return nullptr;
}

TranslatorBackend& TranslatorRegistry::require(const std::string& name) const {
  TranslatorBackend* backend = find(name);
  if (!backend) throw std::runtime_error("Active backend '" + name + "' is not loaded.");
  return *backend;
}

bool TranslatorRegistry::load(const std::string& name) {
  std::lock_guard guard(lock_);
  if (find(name)) {
    spdlog::info("Backend '{}' is already loaded.", name);
    return true;
  }
  try {
    BackendRequest request;
    request.name = name;
    if (name == "google") {
      request.source_lang = normalize_language_code(source_lang_, "auto");
      request.target_lang = normalize_language_code(target_lang_, "en");
    } else {
      request.source_lang = language_code_to_name(source_lang_, "Japanese");
      request.target_lang = language_code_to_name(target_lang_, "English");
      if (name == "litellm")
        request.litellm = litellm_config_.empty() ? settings_store_->load() : litellm_config_;
    }
    std::unique_ptr<TranslatorBackend> backend = factory_(request);
    if (!backend->activate()) {
      spdlog::error("Failed to activate {} backend.", name);
      return false;
    }
    backends_.emplace_back(name, std::move(backend));
    spdlog::info("{} backend loaded.", name);
    return true;
  } catch (const std::exception& e) {
    spdlog::error("Error loading backend '{}': {}", name, e.what());
    return false;
  }
}

bool TranslatorRegistry::unload(const std::string& name) {
  std::lock_guard guard(lock_);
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
  std::unique_ptr<TranslatorBackend> backend = std::move(it->second);
  backends_.erase(it);
  backend->unload();
  backend.reset();  // the backend's memory (a model, for one) goes now
  spdlog::info("Backend '{}' unloaded.", name);
  return true;
}

bool TranslatorRegistry::set_active(const std::string& name) {
  std::lock_guard guard(lock_);
  if (!find(name)) {
    spdlog::warn("Cannot set active: backend '{}' is not loaded.", name);
    return false;
  }
  active_backend_ = name;
  spdlog::info("Active backend set to '{}'.", name);
  return true;
}

std::string TranslatorRegistry::get_active() const {
  std::lock_guard guard(lock_);
  return active_backend_;
}

std::vector<std::string> TranslatorRegistry::get_loaded_backends() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const auto& entry : backends_) names.push_back(entry.first);
  return names;
}

bool TranslatorRegistry::is_loaded(const std::string& name) const {
  std::lock_guard guard(lock_);
  return find(name) != nullptr;
}

void TranslatorRegistry::set_litellm_config(const LiteLLMSettings& settings) {
  std::lock_guard guard(lock_);
  litellm_config_ = settings;
  settings_store_->save(settings);
  spdlog::info("LiteLLM config updated: model={}", settings.model);
}

std::string TranslatorRegistry::translate(const std::string& text) {
  std::lock_guard guard(lock_);
  return require(active_backend_).translate(text);
}

std::vector<std::string> TranslatorRegistry::translate_batch(
    const std::vector<std::string>& texts) {
  std::lock_guard guard(lock_);
  return require(active_backend_).translate_batch(texts);
}

template <class Call>
auto TranslatorRegistry::with_pair(const std::string& source, const std::string& target,
                                   const std::string& backend_name, Call call) {
  std::lock_guard guard(lock_);
  const std::string resolved_source = normalize_language_code(source, source_lang_);
  const std::string resolved_target = normalize_language_code(target, target_lang_);
  TranslatorBackend& backend = require(backend_name.empty() ? active_backend_ : backend_name);
  const std::string previous_source = backend.source_lang();
  const std::string previous_target = backend.target_lang();
  backend.change_source_language(resolved_source);
  backend.change_target_language(resolved_target);
  struct Restore {
    TranslatorBackend& backend;
    const std::string& source;
    const std::string& target;
    ~Restore() {
      try {
        backend.change_source_language(source);
        backend.change_target_language(target);
      } catch (const std::exception& e) {
        spdlog::error("Could not restore the languages of a backend: {}", e.what());
      }
    }
  } restore{backend, previous_source, previous_target};
  return call(backend);
}

std::string TranslatorRegistry::translate_text(const std::string& text, const std::string& source,
                                               const std::string& target,
                                               const std::string& backend) {
  return with_pair(source, target, backend,
                   [&](TranslatorBackend& b) { return b.translate(text); });
}

std::vector<std::string> TranslatorRegistry::translate_texts(const std::vector<std::string>& texts,
                                                             const std::string& source,
                                                             const std::string& target,
                                                             const std::string& backend) {
  return with_pair(source, target, backend,
                   [&](TranslatorBackend& b) { return b.translate_batch(texts); });
}

std::string TranslatorRegistry::change_source_language(const std::string& language) {
  const std::string code = normalize_language_code(language, "auto");
  std::lock_guard guard(lock_);
  source_lang_ = code;
  for (auto& entry : backends_) entry.second->change_source_language(code);
  return code;
}

std::string TranslatorRegistry::change_target_language(const std::string& language) {
  const std::string code = normalize_language_code(language, "en");
  std::lock_guard guard(lock_);
  target_lang_ = code;
  for (auto& entry : backends_) entry.second->change_target_language(code);
  return code;
}

RegistryStatus TranslatorRegistry::get_status() const {
  std::lock_guard guard(lock_);
  return RegistryStatus{active_backend_, get_loaded_backends(), source_lang_, target_lang_};
}

TranslatorRegistry& registry() {
  static TranslatorRegistry instance = [] {
    const auto base_dir = resolve_layout(current_executable()).workspace_root;
    auto store = std::make_shared<LiteLLMConfigStore>(
        litellm_config_path(base_dir),
        std::make_shared<SecretServiceCredential>("litellm", "Pagewright LLM service API key"));
    return TranslatorRegistry(
        default_backend_factory(
            {.litellm_store = store, .offline_model = offline_model_path(base_dir)}),
        store);
  }();
  static const bool google_loaded = instance.load("google");
  (void)google_loaded;
  return instance;
}

}  // namespace pw
