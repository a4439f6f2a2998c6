/*
 * Finds and replaces plain text by code point, so positions never fall inside a UTF-8 sequence.
 * replace_matches widens the text, gets the ranges from find_matches and copies the gaps between
 * them around the replacement. The whole-word rule depends on the script of the find text's first
 * and last characters.
 */
#include "documents/text_replace.hpp"

#include <utf8proc.h>

#include "core/utf32.hpp"

namespace pw {

namespace {

// Maps one code point to one, so positions in the folded text and the original agree.
char32_t folded(char32_t c, bool match_case) {
  return match_case ? c : static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

bool unspaced_script(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) ||  // kana
         (c >= 0x31F0 && c <= 0x31FF) ||  // kana extensions
         (c >= 0x3400 && c <= 0x4DBF) ||  // CJK extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||  // CJK ideographs
         (c >= 0xF900 && c <= 0xFAFF) ||  // compatibility ideographs
         (c >= 0xFF66 && c <= 0xFF9F) ||  // half-width katakana
         (c >= 0x20000 && c <= 0x3FFFF);  // ideographs beyond the first plane
}

// Combining marks count, so a letter followed by a separate accent is not taken for the end of a
// word.
bool word_character(char32_t c) {
  if (c == U'_') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Whether an end of the find text must not touch another word character.
bool bounded(char32_t edge) {
  return word_character(edge) && !unspaced_script(edge);
}

}  // namespace

std::vector<TextMatch> find_matches(std::u32string_view text, const ReplaceRule& rule) {
  std::vector<TextMatch> matches;
  const std::u32string& find = rule.find;
  // An empty find text has no front or back, and the scan below would never move past it.
  if (find.empty() || find.size() > text.size()) return matches;
  // Each end is judged alone: for "cat", "concat" fails at the start and "cats" at the end, while
  // "cat." matches.
  const bool check_start = rule.whole_word && bounded(find.front());
  const bool check_end = rule.whole_word && bounded(find.back());
  for (std::size_t at = 0; at + find.size() <= text.size();) {
    bool same = true;
    for (std::size_t k = 0; k < find.size() && same; ++k)
      same = folded(text[at + k], rule.match_case) == folded(find[k], rule.match_case);
    const std::size_t end = at + find.size();
    if (same && check_start && at > 0 && word_character(text[at - 1])) same = false;
    if (same && check_end && end < text.size() && word_character(text[end])) same = false;
    if (same) {
      matches.push_back({at, end});
      // Goes on after the match, so "aa" is found once in "aaa".
      at = end;
    } else {
      ++at;
    }
  }
  return matches;
}

std::string replace_matches(std::string_view text, const ReplaceRule& rule, std::size_t& count) {
  const std::u32string wide = to_u32(text);
  const std::vector<TextMatch> matches = find_matches(wide, rule);
  count = matches.size();
  // Without a match the input comes back unconverted.
  if (matches.empty()) return std::string(text);
  std::u32string result;
  std::size_t from = 0;
  for (const TextMatch& match : matches) {
    // Replacing "b" with "X" in "abcabc" copies "a", then "ca", and the tail "c" after the loop,
    // giving "aXcaXc".
    result.append(wide, from, match.begin - from);
    result += rule.replace;
    from = match.end;
  }
  result.append(wide, from);
  return to_utf8(result);
}

}  // namespace pw
