#include "translators/litellm_config.hpp"

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "core/json.hpp"

namespace pw {

namespace fs = std::filesystem;

LiteLLMConfigStore::LiteLLMConfigStore(fs::path file, std::shared_ptr<CredentialStore> credentials)
    : file_(std::move(file)), credentials_(std::move(credentials)) {}

LiteLLMSettings LiteLLMConfigStore::load() {
  LiteLLMSettings settings;
  std::string legacy_key;
  std::error_code ec;
  if (fs::exists(file_, ec)) {
    try {
      const Json config = Json::parse(read_file(file_));
      if (!config.is_object()) throw std::runtime_error("the file does not hold a JSON object");
      settings.model = json_value<std::string>(config, "model", "");
      settings.api_base = json_value<std::string>(config, "api_base", "");
      legacy_key = json_value<std::string>(config, "api_key", "");
    } catch (const std::exception& e) {
      spdlog::warn("litellm_translator: could not load config: {}", e.what());
      settings = {};
    }
  }
  settings.api_key = credentials_->lookup().value_or(legacy_key);
  return settings;
}

void LiteLLMConfigStore::save(const LiteLLMSettings& settings) {
  Json config = Json::object();
  config["model"] = settings.model;
  config["api_base"] = settings.api_base;
  try {
    fs::create_directories(file_.parent_path());
    write_file_atomically(file_, config.dump(2, ' ', false, Json::error_handler_t::replace));
    spdlog::info("litellm_translator: config saved to {}", file_.string());
  } catch (const std::exception& e) {
    spdlog::error("litellm_translator: could not save config: {}", e.what());
  }
  if (settings.api_key.empty()) {
    credentials_->remove();
  } else {
    credentials_->store(settings.api_key);
  }
}

}  // namespace pw
