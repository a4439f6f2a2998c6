// Replies of the web services the page pipeline calls: OpenRouter chat
// completions (the reply's content, then the OCR chunk and translation list
// readers on its text) and the local OCR server's reply. The first byte picks
// the expected count of texts; the rest is the reply body.

#include <cstdint>

#include "core/json.hpp"
#include "fuzz_support.hpp"
#include "ocr/local_server_ocr.hpp"
#include "ocr/openrouter_ocr.hpp"
#include "openrouter/openrouter_client.hpp"
#include "openrouter/translation_processor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t expected = data[0] % 32;
  const std::string body(pw::fuzz::as_text(data + 1, size - 1));

  // The chunk readers also take a content text that is not JSON at all.
  try {
    pw::fuzz::check(pw::parse_chunk_reply(body, expected).size() == expected,
                    "a chunk reply gives one text per crop");
  } catch (const std::runtime_error&) {
  }
  try {
    pw::fuzz::check(pw::parse_translation_list(body, expected).size() == expected,
                    "a translation list has one text per input");
  } catch (const std::runtime_error&) {
  }

  const auto reply = pw::parse_message(body);
  if (!reply) return 0;
  if (const pw::Json* content = pw::find_reply_content(*reply)) {
    try {
      const std::string text = pw::reply_text(*content);
      (void)pw::parse_chunk_reply(text, expected);
      (void)pw::parse_translation_list(text, expected);
    } catch (const std::runtime_error&) {
    }
  }
  try {
    (void)pw::ocr_server_texts(*reply, expected);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
