/*
 * Translates through a chat-completion service, either one text at a time or as a batch of
 * segments answered in JSON. Both paths require an earlier activate(), turn language codes into
 * names, build the messages and send them through ask(), which holds the retry without a schema
 * and adds up the token usage. Errors raised during that work leave as coded errors. activate()
 * contacts no service, so a wrong key or model name shows up only with the first request.
 */
#include "translators/litellm_translator.hpp"

#include <spdlog/spdlog.h>

#include <stdexcept>

#include "core/error_codes.hpp"
#include "core/language_codes.hpp"
#include "core/text.hpp"
#include "translators/chat_client.hpp"

namespace pw {

namespace {

// Failures become coded errors that name the engine.
template <typename Work>
auto guarded(const char* what, Work work) {
  // Only the work passed in is covered, and only errors derived from std::exception. The original
  // message is kept after the prefix.
  try {
    return work();
  } catch (const std::exception& e) {
    spdlog::error("LiteLLMTranslator.{}() failed: {}", what, e.what());
    throw CodedError(code_of(e, ErrorCode::engine_failed),
                     std::string("LiteLLM translation failed: ") + e.what());
  }
}

}  // namespace

LiteLLMTranslator::LiteLLMTranslator(LiteLLMSettings settings, std::string source_lang,
                                     std::string target_lang, LiteLLMSettingsStore* store)
    : settings_(std::move(settings)),
      source_lang_(std::move(source_lang)),
      target_lang_(std::move(target_lang)) {
  // A model given by the caller keeps the store from being read at all, so an empty key or base
  // then stays empty. Without one, a key or base from the caller still wins over the stored value.
  // The stored context settings are not taken over.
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
  // Without terms the request is a lone user message, with no empty system message ahead of it.
  if (!terms.empty()) messages.push_back({"system", glossary_instruction(terms)});
  messages.push_back({"user", prompt(source_name, target_name, text)});
  return messages;
}

std::string LiteLLMTranslator::translate(const std::string& text, const LanguagePair& pair) {
  return translate_with_terms(text, pair, {});
}

std::string LiteLLMTranslator::ask(std::vector<ChatMessage> messages, const std::string& schema) {
  // Once a schema has been refused, later requests leave it out from the start and do not pay for
  // a failing attempt first. The request is kept in a variable because the retry below sends it
  // again.
  ChatRequest request{.model = settings_.model,
                      .messages = std::move(messages),
                      .api_key = settings_.api_key,
                      .api_base = settings_.api_base,
                      .timeout = timeout_,
                      .response_schema = schema_refused_ ? "" : schema};
  ChatReply reply;
  try {
    reply = complete_chat(request);
  } catch (const ChatError& e) {
    // Not every OpenAI-compatible service knows response_format: without it
    // the instructions alone ask for the JSON.
    if (request.response_schema.empty() || e.status() != 400) throw;
    spdlog::warn("LiteLLMTranslator: {} refused the reply schema ({}); asking without one",
                 settings_.model, e.what());
    // Set before the retry, so it holds even if that fails too. Neither unload() nor activate()
    // resets it.
    schema_refused_ = true;
    request.response_schema.clear();
    // Stands outside the try block's reach, so a second failure goes to the caller without another
    // attempt.
    reply = complete_chat(request);
  }
  // Reached only with a reply in hand; a refused attempt adds nothing.
  usage_ += reply.usage;
  return reply.text;
}

std::string LiteLLMTranslator::translate_with_terms(const std::string& text,
                                                    const LanguagePair& pair,
                                                    const Glossary& terms) {
  // Comes before the active check, so an empty text costs no request and gives an empty result
  // even when the translator is inactive.
  if (text.empty()) return "";
  if (!active_)
    throw CodedError(ErrorCode::not_loaded,
                     "LiteLLMTranslator is not active. Call activate() first.");
  // The active check stands outside guarded(), so not_loaded reaches the caller without the
  // "LiteLLM translation failed" prefix.
  return guarded("translate", [&] {
    const std::string source = language_code_to_name(pair.source, pair.source);
    const std::string target = language_code_to_name(pair.target, pair.target);
    // With an empty schema ask() has nothing to drop, so a status 400 is passed on at once.
    return std::string(trim_unicode(ask(messages(source, target, text, terms), "")));
  });
}

std::vector<std::string> LiteLLMTranslator::translate_segments(
    const std::vector<Segment>& segments, const std::vector<ContextPair>& context,
    const LanguagePair& pair, const Glossary& terms) {
  if (!active_)
    throw CodedError(ErrorCode::not_loaded,
                     "LiteLLMTranslator is not active. Call activate() first.");
  return guarded("translate_segments", [&] {
    const std::string source = language_code_to_name(pair.source, pair.source);
    const std::string target = language_code_to_name(pair.target, pair.target);
    // Terms, messages and schema are built from the batch handed in and not from `segments`, so
    // they match whatever part translate_checked asks for.
    return translate_checked(segments, [&](const std::vector<Segment>& batch) {
      return ask({{"system", batch_system_message(source, target, terms_in_batch(batch, terms))},
                  {"user", batch_user_message(context, batch)}},
                 batch_reply_schema(batch, false));
    });
  });
}

std::string LiteLLMTranslator::change_source_language(const std::string& language) {
  // The translating methods of this class use the pair they are given; this value matters to them
  // only if the caller builds the pair from it.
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
  // Only the flag is cleared. Settings, collected usage and schema_refused_ stay, so activate()
  // can bring the translator back without new settings.
  active_ = false;
  spdlog::info("LiteLLMTranslator unloaded.");
}

}  // namespace pw
