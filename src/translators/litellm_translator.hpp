#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "translators/chat_client.hpp"
#include "translators/litellm_settings.hpp"
#include "translators/translator_backend.hpp"

namespace pw {

// The `litellm` backend: one chat-completion request per text to the LLM
// service named by the model string (see chat_client.hpp for the routing).
class LiteLLMTranslator : public TranslatorBackend {
 public:
  // An empty model takes the stored settings, and empty key and base are
  // filled from them; `store` may be null when nothing is stored.
  LiteLLMTranslator(LiteLLMSettings settings, std::string source_lang, std::string target_lang,
                    LiteLLMSettingsStore* store = nullptr);

  bool activate() override;
  bool is_active() const override { return active_; }
  std::string activation_error() const override {
    return settings_.model.empty() ? "no model configured" : "";
  }
  using TranslatorBackend::translate;
  std::string translate(const std::string& text, const LanguagePair& pair) override;
  // The terms go in a system message before the prompt.
  std::string translate_with_terms(const std::string& text, const LanguagePair& pair,
                                   const Glossary& terms) override;
  // One request per batch, with a JSON schema for the reply where the
  // provider takes one (dropped for good if the provider refuses it).
  bool takes_context() const override { return true; }
  std::vector<std::string> translate_segments(const std::vector<Segment>& segments,
                                              const std::vector<ContextPair>& context,
                                              const LanguagePair& pair,
                                              const Glossary& terms) override;
  TranslationUsage take_usage() override { return std::exchange(usage_, {}); }
  std::string engine_identity() const override {
    return "litellm|" + settings_.model + "|" + settings_.api_base;
  }
  std::string change_source_language(const std::string& language) override;
  std::string change_target_language(const std::string& language) override;
  std::string source_lang() const override { return source_lang_; }
  std::string target_lang() const override { return target_lang_; }
  void unload() override;

  const std::string& model() const { return settings_.model; }
  // The limit of one request (600 s unless a test shortens it).
  void set_request_timeout(std::chrono::seconds timeout) { timeout_ = timeout; }

  // The single user message sent for `text`.
  static std::string prompt(const std::string& source_name, const std::string& target_name,
                            const std::string& text);
  // Every message sent for `text` with `terms`.
  static std::vector<ChatMessage> messages(const std::string& source_name,
                                           const std::string& target_name, const std::string& text,
                                           const Glossary& terms);

 private:
  LiteLLMSettings settings_;
  std::string source_lang_;
  std::string target_lang_;
  // One request; its usage is added to usage_.
  std::string ask(std::vector<ChatMessage> messages, const std::string& schema);

  std::chrono::seconds timeout_{600};
  bool active_ = false;
  bool schema_refused_ = false;  // the provider refused a response_format once
  TranslationUsage usage_;
};

}  // namespace pw
