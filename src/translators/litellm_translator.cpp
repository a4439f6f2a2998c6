#include "translators/litellm_translator.hpp"

#include <spdlog/spdlog.h>

#include <stdexcept>

#include "core/error_codes.hpp"
#include "core/language_codes.hpp"
#include "core/text.hpp"
#include "translators/chat_client.hpp"

namespace pw {

LiteLLMTranslator::LiteLLMTranslator(LiteLLMSettings settings, std::string source_lang,
                                     std::string target_lang, LiteLLMSettingsStore* store)
    : settings_(std::move(settings)),
      source_lang_(std::move(source_lang)),
      target_lang_(std::move(target_lang)) {
  if (settings_.model.empty() && store) {
    const LiteLLMSettings stored = store->load();
    settings_.model = stored.model;
    if (settings_.api_key.empty()) settings_.api_key = stored.api_key;
    if (settings_.api_base.empty()) settings_.api_base = stored.api_base;
  }
}

bool LiteLLMTranslator::activate() {
  if (settings_.model.empty()) {
    spdlog::error(
        "LiteLLMTranslator: no model configured. Set a model string such as 'openai/gpt-4o' or "
        "'openrouter/auto'.");
    return false;
  }
  active_ = true;
  spdlog::info("LiteLLMTranslator activated (model={}, source={}, target={})", settings_.model,
               source_lang_, target_lang_);
  return true;
}

std::string LiteLLMTranslator::prompt(const std::string& source_name,
                                      const std::string& target_name, const std::string& text) {
  return "Translate the following text from " + source_name + " to " + target_name +
         ". Output only the translated text with no explanation:\n\n" + text;
}

std::vector<ChatMessage> LiteLLMTranslator::messages(const std::string& source_name,
                                                     const std::string& target_name,
                                                     const std::string& text,
                                                     const Glossary& terms) {
  std::vector<ChatMessage> messages;
  if (!terms.empty()) messages.push_back({"system", glossary_instruction(terms)});
  messages.push_back({"user", prompt(source_name, target_name, text)});
  return messages;
}

std::string LiteLLMTranslator::translate(const std::string& text, const LanguagePair& pair) {
  return translate_with_terms(text, pair, {});
}

std::string LiteLLMTranslator::translate_with_terms(const std::string& text,
                                                    const LanguagePair& pair,
                                                    const Glossary& terms) {
  if (text.empty()) return "";
  if (!active_)
    throw CodedError(ErrorCode::not_loaded,
                     "LiteLLMTranslator is not active. Call activate() first.");
  try {
    const std::string source = language_code_to_name(pair.source, pair.source);
    const std::string target = language_code_to_name(pair.target, pair.target);
    ChatRequest request{.model = settings_.model,
                        .messages = messages(source, target, text, terms),
                        .api_key = settings_.api_key,
                        .api_base = settings_.api_base,
                        .timeout = timeout_};
    return std::string(trim_unicode(complete_chat(request)));
  } catch (const std::exception& e) {
    spdlog::error("LiteLLMTranslator.translate() failed: {}", e.what());
    throw CodedError(code_of(e, ErrorCode::engine_failed),
                     std::string("LiteLLM translation failed: ") + e.what());
  }
}

std::string LiteLLMTranslator::change_source_language(const std::string& language) {
  source_lang_ = language;
  spdlog::debug("LiteLLMTranslator: source_lang \u2192 {}", language);
  return source_lang_;
}

std::string LiteLLMTranslator::change_target_language(const std::string& language) {
  target_lang_ = language;
  spdlog::debug("LiteLLMTranslator: target_lang \u2192 {}", language);
  return target_lang_;
}

void LiteLLMTranslator::unload() {
  active_ = false;
  spdlog::info("LiteLLMTranslator unloaded.");
}

}  // namespace pw
