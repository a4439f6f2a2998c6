/*
 * Finds where text may be broken into lines or cut apart, using ICU's character properties and
 * line-break rules. line_break_pieces converts a word to UTF-16, runs the calling thread's
 * iterator over it and maps the breaks back to UTF-32 indices, so pieces are cut from the original
 * characters. An iterator outlives the call, so a text must be attached before use and detached
 * before it is destroyed.
 */
#include "typeset/line_breaking.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace pw::typeset {

namespace {

bool blankless_script(char32_t c) {
  UErrorCode error = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(c), &error)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_KATAKANA_OR_HIRAGANA:
    case USCRIPT_BOPOMOFO:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
      return true;
    default:
      return false;
  }
}

using BreakIterator = std::unique_ptr<UBreakIterator, void (*)(UBreakIterator*)>;

// Line-break iterators are costly to open: each thread keeps one per locale.
UBreakIterator* line_breaker(const std::string& language) {
  // An iterator carries a text and a position, so threads cannot share one; keeping them per
  // thread also avoids a lock.
  thread_local std::map<std::string, BreakIterator> iterators;
  auto it = iterators.find(language);
  if (it == iterators.end()) {
    // "zh-tw" opens "zh-tw@lb=strict"; an empty code or "auto" opens "ja@lb=strict". The map is
    // keyed by the code as given, so "auto" and "ja" hold separate iterators.
    const std::string locale =
        (language.empty() || language == "auto" ? std::string("ja") : language) + "@lb=strict";
    UErrorCode error = U_ZERO_ERROR;
    UBreakIterator* opened = ubrk_open(UBRK_LINE, locale.c_str(), nullptr, 0, &error);
    if (U_FAILURE(error))
      throw std::runtime_error("ICU line breaking is unavailable: " +
                               std::string(u_errorName(error)));
    it = iterators.emplace(language, BreakIterator(opened, ubrk_close)).first;
  }
  return it->second.get();
}

}  // namespace

Utf16Text to_utf16(std::u32string_view text) {
  Utf16Text out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c >= 0x10000) {
      // U+1F600 gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 | 0x200 = 0xDE00. Both units map to the
      // same index.
      out.text += static_cast<char16_t>(0xD7C0 + (c >> 10));
      out.text += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
      out.to_u32.insert(out.to_u32.end(), {i, i});
    } else {
      out.text += static_cast<char16_t>(c);
      out.to_u32.push_back(i);
    }
  }
  // The last break lies at the text's length, so it needs an entry too.
  out.to_u32.push_back(text.size());
  return out;
}

bool written_without_blanks(std::u32string_view word) {
  // One such letter is enough. The Thai block starts at U+0E00, so lower characters skip the
  // script lookup.
  for (char32_t c : word)
    if (c >= 0x0E00 && blankless_script(c)) return true;
  return false;
}

std::vector<std::u32string> line_break_pieces(std::u32string_view word,
                                              const std::string& language) {
  const auto [text, to_u32] = to_utf16(word);
  UBreakIterator* breaker = line_breaker(language);
  UErrorCode error = U_ZERO_ERROR;
  ubrk_setText(breaker, reinterpret_cast<const UChar*>(text.data()),
               static_cast<int32_t>(text.size()), &error);
  if (U_FAILURE(error))
    throw std::runtime_error("ICU line breaking failed: " + std::string(u_errorName(error)));
  std::vector<std::u32string> pieces;
  std::size_t from = 0;
  // The first call gives the first break after the start, the last break is the end; an empty word
  // yields no pieces.
  for (int32_t at = ubrk_next(breaker); at != UBRK_DONE; at = ubrk_next(breaker)) {
    const std::size_t to = to_u32[static_cast<std::size_t>(at)];
    if (to > from) pieces.emplace_back(word.substr(from, to - from));
    from = to;
  }
  if (from < word.size()) pieces.emplace_back(word.substr(from));
  // The iterator keeps a pointer to the text: detach it before the text goes.
  static const UChar NOTHING[1] = {0};
  // NOTHING is static because the iterator goes on pointing to it after the return.
  ubrk_setText(breaker, NOTHING, 0, &error);
  return pieces;
}

bool is_cluster_boundary(std::u32string_view text, std::size_t at) {
  // Both ends count as boundaries, which also keeps the two reads below in range.
  if (at == 0 || at >= text.size()) return true;
  const auto joins = [](char32_t c) { return c == 0x200C || c == 0x200D; };
  const char32_t next = text[at];
  const char32_t previous = text[at - 1];
  // In "e" followed by U+0301, position 1 is refused because the accent is a non-spacing mark.
  const auto type = u_charType(static_cast<UChar32>(next));
  if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK ||
      joins(next) || joins(previous))
    return false;
  // A virama (canonical combining class 9) joins the consonants around it.
  return u_getCombiningClass(static_cast<UChar32>(previous)) != 9;
}

}  // namespace pw::typeset
