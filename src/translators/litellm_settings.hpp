#pragma once

#include <memory>
#include <string>

namespace pw {

// Settings of the LLM-service backend.
struct LiteLLMSettings {
  std::string model;
  std::string api_key;  // never logged or sent to a client
  std::string api_base;
  bool empty() const { return model.empty() && api_key.empty() && api_base.empty(); }
};

// Where the LLM-service settings are kept between runs.
class LiteLLMSettingsStore {
 public:
  virtual ~LiteLLMSettingsStore() = default;
  virtual LiteLLMSettings load() = 0;
  virtual void save(const LiteLLMSettings& settings) = 0;
};

// Keeps the settings for the life of the process only.
class InMemorySettingsStore : public LiteLLMSettingsStore {
 public:
  LiteLLMSettings load() override { return settings_; }
  void save(const LiteLLMSettings& settings) override { settings_ = settings; }

 private:
  LiteLLMSettings settings_;
};

}  // namespace pw
