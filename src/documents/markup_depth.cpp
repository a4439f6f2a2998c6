/*
 * Estimates how deeply a markup text nests by scanning its tags once from left to right, with one
 * counter and no stack of names. markup_depth looks at what follows each '<', jumps past the whole
 * construct and resumes the search there, so a '<' inside a comment, a CDATA section or a quoted
 * attribute value is not taken for a tag. The helpers return text.size() when a construct has no
 * end, which makes the next search find nothing and ends the scan.
 */
#include "documents/markup_depth.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace pw {

namespace {

bool is_name_char(char c) {
  // The cast matters: std::isalnum is undefined for negative values, which bytes of UTF-8 text can
  // be where char is signed.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ||
         c == '.';
}

// Elements that never hold others, and those a parser closes when a sibling
// starts: neither deepens the tree by nesting.
bool never_nests(std::string_view name) {
  static constexpr std::array<std::string_view, 32> kNames = {
      "area",   "base",     "br",    "col",    "embed",    "hr",      "img",    "input",
      "link",   "meta",     "param", "source", "track",    "wbr",     "p",      "li",
      "dt",     "dd",       "tr",    "td",     "th",       "thead",   "tbody",  "tfoot",
      "option", "optgroup", "rt",    "rp",     "colgroup", "caption", "keygen", "basefont"};
  // Folded to lower case because HTML tag names ignore case: "BR" must match "br".
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t colon = lower.rfind(':');  // a prefixed XHTML name counts by its local part
  const std::string_view local = colon == std::string::npos
                                     ? std::string_view(lower)
                                     : std::string_view(lower).substr(colon + 1);
  return std::find(kNames.begin(), kNames.end(), local) != kNames.end();
}

// The position just past the `>` that ends the tag starting at `at`,
// skipping quoted attribute values; text.size() when there is none.
std::size_t tag_end(std::string_view text, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return text.size();
}

std::size_t skip_past(std::string_view text, std::size_t at, std::string_view end) {
  const std::size_t found = text.find(end, at);
  return found == std::string_view::npos ? text.size() : found + end.size();
}

}  // namespace

std::size_t markup_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos && deepest <= limit;
       at = text.find('<', at)) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--")) {
      at = skip_past(text, at + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      at = skip_past(text, at + 9, "]]>");
    } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
      at = tag_end(text, at + 2);
    } else if (rest.starts_with("</")) {
      std::size_t name_end = at + 2;
      while (name_end < text.size() && is_name_char(text[name_end])) ++name_end;
      // Tests the same names as the start tag branch, so "</p>" takes away no level that "<p>" did
      // not add. The check for zero keeps a stray end tag from wrapping the unsigned counter.
      if (depth > 0 && !never_nests(text.substr(at + 2, name_end - at - 2))) --depth;
      at = tag_end(text, at + 2);
    } else if (rest.size() > 1 && std::isalpha(static_cast<unsigned char>(rest[1]))) {
      std::size_t name_end = at + 1;
      while (name_end < text.size() && is_name_char(text[name_end])) ++name_end;
      const std::string_view name = text.substr(at + 1, name_end - at - 1);
      const std::size_t end = tag_end(text, name_end);
      // For "<a/>" at 0 the end is 4, so text[3] is '>' and text[2] is '/'. An unclosed tag also
      // yields text.size(), hence the check for '>' itself.
      const bool self_closing =
          end >= 2 && end <= text.size() && text[end - 1] == '>' && text[end - 2] == '/';
      // "<div><p><b>" gives 2: div opens the first level, p is passed over and b opens the second.
      // The maximum grows by one at a time, so the result is at most limit + 1.
      if (!self_closing && !never_nests(name)) deepest = std::max(deepest, ++depth);
      at = end;
    } else {
      ++at;  // a lone '<' in text
    }
  }
  return deepest;
}

}  // namespace pw
