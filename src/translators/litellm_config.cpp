/*
 * Reads and writes the LLM-service settings, with the API key going to the credential store and
 * the rest to a JSON file. Both loads pass the parsed object through the same member checks, so
 * one bad context value falls back to its default without losing the others. Errors in reading or
 * writing the file end in the log, and the caller goes on with defaults or with what it has. The
 * file's content is not cached: each load reads it again.
 */
#include "translators/litellm_config.hpp"

#include <spdlog/spdlog.h>

#include <cmath>

#include "core/files.hpp"
#include "core/json.hpp"

namespace pw {

namespace fs = std::filesystem;

LiteLLMConfigStore::LiteLLMConfigStore(fs::path file, std::shared_ptr<CredentialStore> credentials)
    : file_(std::move(file)), credentials_(std::move(credentials)) {}

namespace {

// The file's context members; one missing or out of range keeps its default.
ContextSettings context_of(const Json& config) {
  ContextSettings context;
  if (const auto mode = config.find(kContextModeMember);
      mode != config.end() && is_context_mode(*mode))
    context.mode = mode->get<std::string>();
  // Pairs each member name with the field it fills, so the three counts share one check.
  const std::pair<const char*, int*> counts[] = {{kContextPagesMember, &context.pages},
                                                 {kContextTokensMember, &context.tokens},
                                                 {kChunkSegmentsMember, &context.chunk_segments}};
  for (const auto& [member, value] : counts)
    if (const auto found = config.find(member); found != config.end())
      if (const std::optional<int> count = positive_count(*found)) *value = *count;
  return context;
}

}  // namespace

std::optional<int> positive_count(const Json& value) {
  constexpr double kMost = 1'000'000;
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // The negated range test also turns away NaN, for which both comparisons are false. It comes
  // before the cast, so the conversion to int cannot overflow: 2.0 gives 2, while 2.5, 0 and
  // 1000001 give nothing.
  if (!(number >= 1 && number <= kMost) || number != std::floor(number)) return std::nullopt;
  return static_cast<int>(number);
}

bool is_context_mode(const Json& value) {
  return value.is_string() && (value.get_ref<const std::string&>() == "page" ||
                               value.get_ref<const std::string&>() == "bubble");
}

ContextSettings LiteLLMConfigStore::load_context() {
  std::error_code ec;
  if (!fs::exists(file_, ec)) return {};
  try {
    const Json config = Json::parse(read_file(file_));
    if (config.is_object()) return context_of(config);
  } catch (const std::exception& e) {
    spdlog::warn("litellm_translator: could not load config: {}", e.what());
  }
  return {};
}

LiteLLMSettings LiteLLMConfigStore::load() {
  LiteLLMSettings settings;
  std::string legacy_key;
  std::error_code ec;
  if (fs::exists(file_, ec)) {
    try {
      const Json config = Json::parse(read_file(file_));
      // Thrown to reach the handler below, which logs it and goes on with default settings.
      if (!config.is_object()) throw std::runtime_error("the file does not hold a JSON object");
      settings.model = json_value<std::string>(config, "model", "");
      settings.api_base = json_value<std::string>(config, "api_base", "");
      legacy_key = json_value<std::string>(config, "api_key", "");
      settings.context = context_of(config);
    } catch (const std::exception& e) {
      spdlog::warn("litellm_translator: could not load config: {}", e.what());
      // Drops members read before the failure, so a half-read file does not give a mixed set of
      // settings.
      settings = {};
    }
  }
  settings.api_key = credentials_->lookup().value_or(legacy_key);
  return settings;
}

void LiteLLMConfigStore::save(const LiteLLMSettings& settings) {
  // Starts from an empty object, so members of the old file that are not set here are gone after
  // the save.
  Json config = Json::object();
  config["model"] = settings.model;
  config["api_base"] = settings.api_base;
  config[kContextModeMember] = settings.context.mode;
  config[kContextPagesMember] = settings.context.pages;
  config[kContextTokensMember] = settings.context.tokens;
  config[kChunkSegmentsMember] = settings.context.chunk_segments;
  try {
    fs::create_directories(file_.parent_path());
    // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw
    // and nothing would be saved.
    write_file_atomically(file_, config.dump(2, ' ', false, Json::error_handler_t::replace));
    spdlog::info("litellm_translator: config saved to {}", file_.string());
  } catch (const std::exception& e) {
    spdlog::error("litellm_translator: could not save config: {}", e.what());
  }
  // Runs even when the file could not be written. An empty key removes the stored one, so a caller
  // that wants to keep the key must pass it in again.
  if (settings.api_key.empty()) {
    credentials_->remove();
  } else {
    credentials_->store(settings.api_key);
  }
}

}  // namespace pw
