/*
 * Builds the shared services in member order, so the stores and the Apertium catalog exist before
 * the registry and its backend factory take shared pointers to them. The body then connects the
 * catalog and the translation aids, and loads `google` last.
 */
#include "app/services.hpp"

#include "translators/backend_factory.hpp"
#include "translators/credential_store.hpp"

namespace pw {

Services::Services(Layout resolved)
    : layout(std::move(resolved)),
      litellm_store(std::make_shared<LiteLLMConfigStore>(
          litellm_config_path(layout.workspace_root),
          std::make_shared<SecretServiceCredential>("litellm", "Pagewright LLM service API key"))),
      translation_memory(std::make_shared<TranslationMemory>(
          translation_memory_path(layout.workspace_root),
          translation_memory_settings_path(layout.workspace_root))),
      glossaries(std::make_shared<GlossaryStore>(layout.files_dir)),
      apertium(std::make_shared<ApertiumCatalog>(ApertiumSetup::from_environment())),
      registry(default_backend_factory({.litellm_store = litellm_store,
                                        .offline_model = offline_model_path(layout.workspace_root),
                                        .apertium = apertium}),
               litellm_store) {
  apertium->refresh();
  // The closure owns a share of the catalog and asks it on each call, instead of handing over a
  // list fixed here.
  registry.set_apertium_pairs([catalog = apertium] { return catalog->pair_names(); });
  registry.set_translation_aids(translation_memory, glossaries);
  registry.load("google");
}

}  // namespace pw
