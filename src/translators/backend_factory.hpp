#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "translators/apertium_catalog.hpp"
#include "translators/translator_registry.hpp"

namespace pw {

struct BackendOptions {
  // The Google Translate site (tests point it at a local server).
  std::string google_base_url = "https://translate.google.com";
  // Stored LLM-service settings, for a `litellm` request that comes without a model.
  std::shared_ptr<LiteLLMSettingsStore> litellm_store = nullptr;
  // The GGUF model of the `offline` backend.
  std::filesystem::path offline_model = {};
  // What Apertium has installed (null: found from the environment).
  std::shared_ptr<ApertiumCatalog> apertium = nullptr;
};

// The product's backends.
BackendFactory default_backend_factory(BackendOptions options = {});

// Where the LLM-service settings file lives under the base directory.
std::filesystem::path litellm_config_path(const std::filesystem::path& base_dir);
// Where the offline backend's model lives under the base directory.
std::filesystem::path offline_model_path(const std::filesystem::path& base_dir);

}  // namespace pw
