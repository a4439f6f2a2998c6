#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pw::typeset {

// True when the word has letters of a script written without blanks between
// words (Han, kana, Thai, Lao, Khmer, Myanmar), so that lines may break
// inside it.
bool written_without_blanks(std::u32string_view word);

// The word cut at its line-break opportunities by the Unicode line-breaking
// rules with the strict CJK rules: no line starts with closing punctuation
// or a small kana, none ends with an opening bracket; Thai, Lao, Khmer and
// Myanmar break between dictionary words. `language` is a language code.
std::vector<std::u32string> line_break_pieces(std::u32string_view word,
                                              const std::string& language);

// Text in UTF-16 for ICU, with the UTF-32 index of every UTF-16 unit and
// one more entry (the length) for the end.
struct Utf16Text {
  std::u16string text;
  std::vector<std::size_t> to_u32;
};
Utf16Text to_utf16(std::u32string_view text);

// Whether text may be cut before position `at` without tearing a cluster
// apart: never before a mark or a joiner, nor after a virama or a joiner.
bool is_cluster_boundary(std::u32string_view text, std::size_t at);

}  // namespace pw::typeset
