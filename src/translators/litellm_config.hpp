#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/json.hpp"
#include "translators/credential_store.hpp"
#include "translators/litellm_settings.hpp"

namespace pw {

// The LLM-service settings between runs: model and API base in a JSON file
// (translators/litellm_config.json under the base directory), the API key in
// the credential store. A file written by an earlier version may still hold
// `api_key`; it is read when the store has no key, and the next save writes
// the file without it.
class LiteLLMConfigStore : public LiteLLMSettingsStore {
 public:
  LiteLLMConfigStore(std::filesystem::path file, std::shared_ptr<CredentialStore> credentials);

  LiteLLMSettings load() override;
  ContextSettings load_context() override;
  // Failures to write the file are logged, not thrown: the settings in
  // memory still apply.
  void save(const LiteLLMSettings& settings) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::shared_ptr<CredentialStore> credentials_;
};

// The context settings' members, as the settings file and configure_litellm
// name them.
inline constexpr const char* kContextModeMember = "context_mode";
inline constexpr const char* kContextPagesMember = "context_pages";
inline constexpr const char* kContextTokensMember = "context_tokens";
inline constexpr const char* kChunkSegmentsMember = "chunk_segments";
// A setting's count: a positive integer (an integral number such as 2.0
// too) up to a million; anything else is none.
std::optional<int> positive_count(const Json& value);
bool is_context_mode(const Json& value);

}  // namespace pw
