// Text files: lossy UTF-8 decoding, line splitting and joining, the blank-line
// filter and the spreading of a chunk's translation over its lines.

#include <cstdint>

#include "core/text.hpp"
#include "documents/output_names.hpp"
#include "documents/text_lines.hpp"
#include "fuzz_support.hpp"

namespace {

bool is_utf8(std::string_view text) {
  return pw::decode_utf8_lossy(text) == text;
}

// What writing the lines back must give: line ends kept, a lone CR as LF.
std::string expected_join(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
      out += '\n';
    else
      out += text[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // First byte: the chunk's entry count; the rest: the file's bytes.
  if (size < 1) return 0;
  const std::size_t entries = data[0] % 65;
  const std::string bytes(pw::fuzz::as_text(data + 1, size - 1));

  const std::string text = pw::decode_utf8_lossy(bytes);
  pw::fuzz::check(is_utf8(text), "decoded text is UTF-8");
  pw::fuzz::check(pw::decode_utf8_lossy(text) == text, "decoding is idempotent");

  const auto lines = pw::split_text_lines(text);
  pw::fuzz::check(pw::join_translated_lines(lines) == expected_join(text),
                  "joining split lines gives the text back");
  std::size_t previous = 0;
  bool first = true;
  for (const auto& item : pw::non_blank_lines(lines)) {
    pw::fuzz::check(item.line < lines.size() && (first || item.line > previous),
                    "work items are lines in file order");
    pw::fuzz::check(!item.text.empty() && pw::trim_unicode(item.text) == item.text,
                    "work items are trimmed and not blank", item.text);
    previous = item.line;
    first = false;
  }

  const auto spread = pw::spread_chunk_translation(text, entries);
  pw::fuzz::check(spread.size() == entries, "one translation per entry");
  for (const auto& part : spread) pw::fuzz::check(is_utf8(part), "spread parts are UTF-8", part);
  (void)pw::last_translated_part(text);

  // The same helpers on raw bytes, as other callers hand them over.
  const std::string_view trimmed = pw::trim_unicode(bytes);
  pw::fuzz::check(trimmed.data() >= bytes.data() &&
                      trimmed.data() + trimmed.size() <= bytes.data() + bytes.size(),
                  "trimming returns a part of its input");
  pw::fuzz::check(pw::count_code_points(bytes) <= bytes.size(), "code points fit the bytes");
  (void)pw::casefold_utf8(bytes);
  (void)pw::to_lower_utf8(bytes);
  (void)pw::output_name(bytes, "_translation");
  return 0;
}
