#pragma once

#include <chrono>
#include <string>

#include "core/http_client.hpp"

namespace pw {

// A client for the mobile form of the Google Translate web page: one GET per
// text, the translation read from the returned HTML.
class GooglePageClient {
 public:
  // Throws std::invalid_argument when a language is not one the page knows.
  GooglePageClient(const std::string& source, const std::string& target, std::string base_url,
                   HttpClientOptions options = default_options());

  std::string translate(const std::string& text);

  const std::string& source() const { return source_; }
  const std::string& target() const { return target_; }

  static HttpClientOptions default_options();
  // The page's own code for a language code or lower-case English name
  // ("zh-cn" -> "zh-CN", "he" -> "iw", "french" -> "fr"), or empty when unknown.
  static std::string page_language_code(const std::string& language);

 private:
  std::string source_;
  std::string target_;
  std::string base_url_;
  HttpClient http_;
};

// Text content of the first <div> whose class list holds `t0`, else
// `result-container`: its text pieces trimmed and joined. False when neither exists.
bool extract_translation(const std::string& html, std::string& result);

}  // namespace pw
