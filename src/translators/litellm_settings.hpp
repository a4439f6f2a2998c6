#pragma once

#include <memory>
#include <string>

namespace pw {

// How texts go to the engines that take context (the LLM service and the
// GGUF model; one set for both): "page" sends a page's blocks, or a chunk of
// a document, in one request with the text before it; "bubble" sends each
// text alone.
struct ContextSettings {
  std::string mode = "page";
  int pages = 2;            // earlier pages of a batch shown as context
  int tokens = 1500;        // the context's budget in tokens
  int chunk_segments = 20;  // a document's segments per request
  bool page_mode() const { return mode != "bubble"; }
  bool operator==(const ContextSettings&) const = default;
};

// Settings of the LLM-service backend.
struct LiteLLMSettings {
  std::string model;
  std::string api_key;  // never logged or sent to a client
  std::string api_base;
  ContextSettings context{};
  bool empty() const { return model.empty() && api_key.empty() && api_base.empty(); }
};

// Where the LLM-service settings are kept between runs.
class LiteLLMSettingsStore {
 public:
  virtual ~LiteLLMSettingsStore() = default;
  virtual LiteLLMSettings load() = 0;
  virtual void save(const LiteLLMSettings& settings) = 0;
  // The context settings alone (no keyring read).
  virtual ContextSettings load_context() { return load().context; }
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
