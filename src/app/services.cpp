#include "app/services.hpp"

#include "translators/backend_factory.hpp"
#include "translators/credential_store.hpp"

namespace pw {

Services::Services(Layout resolved)
    : layout(std::move(resolved)),
      litellm_store(std::make_shared<LiteLLMConfigStore>(
          litellm_config_path(layout.workspace_root),
          std::make_shared<SecretServiceCredential>("litellm", "Pagewright LLM service API key"))),
      registry(
          default_backend_factory({.litellm_store = litellm_store,
                                   .offline_model = offline_model_path(layout.workspace_root)}),
          litellm_store) {
  registry.load("google");
}

}  // namespace pw
