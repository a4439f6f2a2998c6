#include "translators/text_translator.hpp"

#include <spdlog/spdlog.h>

#include <stdexcept>

namespace pw {

TextTranslator::TextTranslator(std::string source_lang, std::string target_lang,
                               std::string base_url, HttpClientOptions http_options)
    : source_lang_(std::move(source_lang)),
      target_lang_(std::move(target_lang)),
      base_url_(std::move(base_url)),
      http_options_(std::move(http_options)) {}

bool TextTranslator::configure(const char* success_log, const char* failure_log) {
  try {
    client_ =
        std::make_unique<GooglePageClient>(source_lang_, target_lang_, base_url_, http_options_);
    active_ = true;
    spdlog::info(fmt::runtime(success_log), source_lang_, target_lang_);
  } catch (const std::exception& e) {
    active_ = false;
    spdlog::error(fmt::runtime(failure_log), e.what());
  }
  return active_;
}

bool TextTranslator::activate() {
  return configure("TextTranslator activated (source={}, target={})",
                   "TextTranslator failed to activate: {}");
}

std::string TextTranslator::translate(const std::string& text) {
  if (text.empty()) return "";
  if (!active_ || !client_)
    throw std::runtime_error("TextTranslator is not active. Call activate() first.");
  return client_->translate(text);
}

std::string TextTranslator::change_source_language(const std::string& language) {
  source_lang_ = language;
  configure("TextTranslator recreated (source={}, target={})",
            "TextTranslator failed to recreate: {}");
  return source_lang_;
}

std::string TextTranslator::change_target_language(const std::string& language) {
  target_lang_ = language;
  configure("TextTranslator recreated (source={}, target={})",
            "TextTranslator failed to recreate: {}");
  return target_lang_;
}

}  // namespace pw
