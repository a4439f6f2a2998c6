/*
 * Turns a backend's name into a new translator object. The options are copied into the returned
 * function, so it can outlive the caller's own, and the backends it makes share what the options
 * point to. The two path functions only join names and do not look at the disk.
 */
#include "translators/backend_factory.hpp"

#include <stdexcept>

#include "translators/apertium_translator.hpp"
#include "translators/litellm_translator.hpp"
#include "translators/offline_module.hpp"
#include "translators/text_translator.hpp"

namespace pw {

BackendFactory default_backend_factory(BackendOptions options) {
  // Made once, before the options are captured, so the Apertium translators of one factory share a
  // catalogue and a refresh() by one serves the others.
  if (!options.apertium)
    options.apertium = std::make_shared<ApertiumCatalog>(ApertiumSetup::from_environment());
  return [options](const BackendRequest& request) -> std::unique_ptr<TranslatorBackend> {
    if (request.name == "google") {
      return std::make_unique<TextTranslator>(request.source_lang, request.target_lang,
                                              options.google_base_url);
    }
    if (request.name == "litellm") {
      // Passed as a plain pointer, null without a store; the captured options hold a share of it
      // while the returned function exists.
      return std::make_unique<LiteLLMTranslator>(request.litellm, request.source_lang,
                                                 request.target_lang, options.litellm_store.get());
    }
    if (request.name == "offline") {
      return std::make_unique<OfflineModuleBackend>(request.source_lang, request.target_lang,
                                                    options.offline_model);
    }
    if (request.name == "apertium") {
      return std::make_unique<ApertiumTranslator>(request.source_lang, request.target_lang,
                                                  options.apertium);
    }
    // An unknown name throws, so the caller is not handed a null backend.
    throw std::runtime_error("Unknown backend: '" + request.name + "'");
  };
}

std::filesystem::path offline_model_path(const std::filesystem::path& base_dir) {
  return base_dir / "models" / "translation" / "Offline_Global_Model.gguf";
}

std::filesystem::path litellm_config_path(const std::filesystem::path& base_dir) {
  return base_dir / "translators" / "litellm_config.json";
}

}  // namespace pw
