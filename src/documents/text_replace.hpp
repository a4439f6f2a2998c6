#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// A plain-text find and replace over translations.
struct ReplaceRule {
  std::u32string find;
  std::u32string replace;
  // Only where the match does not continue a word: checked at each end of
  // `find` that is a letter or digit of a script written with spaces
  // (Japanese and Chinese characters match anywhere, as words there are not
  // spaced).
  bool whole_word = false;
  bool match_case = false;  // otherwise letters match whatever their case
};

// Where `find` occurs in `text`, in code points, left to right, not overlapping.
struct TextMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::vector<TextMatch> find_matches(std::u32string_view text, const ReplaceRule& rule);

// `text` with every match replaced; `count` receives their number.
std::string replace_matches(std::string_view text, const ReplaceRule& rule, std::size_t& count);

}  // namespace pw
