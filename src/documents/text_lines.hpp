#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace pw {

// One line of a text file and how it ended.
struct TextLine {
  enum class Ending { none, lf, crlf, cr };
  std::string text;
  Ending ending = Ending::none;
};

// Splits decoded text at LF, CRLF or a lone CR; the last line may have no end.
std::vector<TextLine> split_text_lines(std::string_view text);

// A line to translate: its index among all lines and its trimmed text.
struct WorkItem {
  std::size_t line;
  std::string text;
};

// The non-blank lines (Unicode white space, U+3000 included), in file order.
std::vector<WorkItem> non_blank_lines(const std::vector<TextLine>& lines);

// Spreads one chunk's translation over its entries: part j (trimmed) for the
// j-th entry when the result has that many lines, else the whole result
// trimmed; extra parts are dropped. Returns the translations in entry order.
std::vector<std::string> spread_chunk_translation(std::string_view translated, std::size_t entries);

// The last line of a chunk's translation, trimmed (what progress shows).
std::string last_translated_part(std::string_view translated);

// What a line's ending is written as: CRLF stays CRLF, LF and a lone CR
// become LF.
std::string_view line_ending_text(TextLine::Ending ending);

// Writes the lines back: a translated line gets its translation, blank lines
// stay as they were; CRLF stays CRLF, LF and a lone CR become LF.
std::string join_translated_lines(const std::vector<TextLine>& lines);

}  // namespace pw
