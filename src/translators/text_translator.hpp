#pragma once

#include <memory>
#include <string>

#include "translators/google_page_client.hpp"
#include "translators/translator_backend.hpp"

namespace pw {

// The `google` backend: the Google Translate web page, no account or model.
class TextTranslator : public TranslatorBackend {
 public:
  TextTranslator(std::string source_lang = "auto", std::string target_lang = "en",
                 std::string base_url = "https://translate.google.com",
                 HttpClientOptions http_options = GooglePageClient::default_options());

  bool activate() override;
  bool is_active() const override { return active_; }
  using TranslatorBackend::translate;
  std::string translate(const std::string& text, const LanguagePair& pair) override;
  // The page has no instructions: terms travel as placeholders.
  std::string translate_with_terms(const std::string& text, const LanguagePair& pair,
                                   const Glossary& terms) override;
  std::string engine_identity() const override { return "google|" + base_url_; }
  std::string change_source_language(const std::string& language) override;
  std::string change_target_language(const std::string& language) override;
  std::string source_lang() const override { return source_lang_; }
  std::string target_lang() const override { return target_lang_; }

 private:
  // Configures a page client for `pair`; false (logged) when refused.
  bool configure(const LanguagePair& pair, const char* success_log, const char* failure_log);

  std::string source_lang_;
  std::string target_lang_;
  std::string base_url_;
  HttpClientOptions http_options_;
  std::unique_ptr<GooglePageClient> client_;
  LanguagePair client_pair_;  // the pair client_ was made for
  bool active_ = false;
  bool configured_ = false;  // activate() or a language change has run
};

}  // namespace pw
