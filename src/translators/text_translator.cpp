/*
 * Runs translations through a page client that is bound to one language pair. Configuration is the
 * single place where the client is built: activation, a language change and a call with a
 * different pair all go through it, and its outcome decides whether later calls may proceed.
 * Glossary terms wrap the plain path: they are swapped out before the request and put back into
 * the answer.
 */
#include "translators/text_translator.hpp"

#include <spdlog/spdlog.h>

#include <stdexcept>

#include "core/error_codes.hpp"

namespace pw {

TextTranslator::TextTranslator(std::string source_lang, std::string target_lang,
                               std::string base_url, HttpClientOptions http_options)
    : source_lang_(std::move(source_lang)),
      target_lang_(std::move(target_lang)),
      base_url_(std::move(base_url)),
      http_options_(std::move(http_options)) {}

bool TextTranslator::configure(const LanguagePair& pair, const char* success_log,
                               const char* failure_log) {
  // Set before the attempt, so a refused pair still counts as configured and translate() may try
  // again with a later pair.
  configured_ = true;
  try {
    // When the constructor throws, client_ and client_pair_ keep their former values; active_
    // turning false is what keeps the old client from being used.
    client_ =
        std::make_unique<GooglePageClient>(pair.source, pair.target, base_url_, http_options_);
    client_pair_ = pair;
    active_ = true;
    spdlog::info(fmt::runtime(success_log), pair.source, pair.target);
  } catch (const std::exception& e) {
    active_ = false;
    spdlog::error(fmt::runtime(failure_log), e.what());
  }
  return active_;
}

bool TextTranslator::activate() {
  return configure({source_lang_, target_lang_}, "TextTranslator activated (source={}, target={})",
                   "TextTranslator failed to activate: {}");
}

std::string TextTranslator::translate(const std::string& text, const LanguagePair& pair) {
  if (text.empty()) return "";
  // A page client serves one pair; another pair, or a retry after a refused
  // pair, gets a new client (no network involved). Never before activation.
  if (configured_ && (!active_ || client_pair_ != pair))
    configure(pair, "TextTranslator recreated (source={}, target={})",
              "TextTranslator failed to recreate: {}");
  if (!active_ || !client_)
    throw CodedError(ErrorCode::engine_unsupported,
                     "TextTranslator is not active. Call activate() first.");
  return client_->translate(text);
}

std::string TextTranslator::translate_with_terms(const std::string& text, const LanguagePair& pair,
                                                 const Glossary& terms) {
  if (terms.empty()) return translate(text, pair);
  // sent.targets belongs to this one text: restore_terms() needs the list made by the same
  // protect_terms() call.
  const ProtectedText sent = protect_terms(text, terms);
  return restore_terms(translate(sent.text, pair), sent.targets);
}

std::string TextTranslator::change_source_language(const std::string& language) {
  source_lang_ = language;
  // A refusal shows only in is_active(): the new language stays stored and is returned either way.
  configure({source_lang_, target_lang_}, "TextTranslator recreated (source={}, target={})",
            "TextTranslator failed to recreate: {}");
  return source_lang_;
}

std::string TextTranslator::change_target_language(const std::string& language) {
  target_lang_ = language;
  configure({source_lang_, target_lang_}, "TextTranslator recreated (source={}, target={})",
            "TextTranslator failed to recreate: {}");
  return target_lang_;
}

}  // namespace pw
