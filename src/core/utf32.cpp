/*
 * Converts text between UTF-8 and code points, with U+FFFD standing in for what cannot be carried
 * over. Decoding reads a lead byte, gathers its continuation bytes and only then checks the value;
 * encoding picks one to four bytes by the size of the code point. The vector overload converts
 * word by word and keeps order and count.
 */
#include "core/utf32.hpp"

namespace pw {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      // `min` is the smallest value that needs this length, so overlong forms fail the check
      // below: C0 80 gives 0, less than 0x80.
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      out.push_back(REPLACEMENT);
      ++i;
      continue;
    }
    int taken = 0;
    while (taken < extra && i + 1 + taken < utf8.size() &&
           is_continuation(static_cast<unsigned char>(utf8[i + 1 + taken]))) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + 1 + taken]) & 0x3F);
      ++taken;
    }
    // The lead and the continuation bytes taken become one U+FFFD, and reading resumes at the byte
    // that did not fit: E3 81 'A' gives U+FFFD and 'A'.
    if (taken < extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(REPLACEMENT);
      i += 1 + taken;
      continue;
    }
    out.push_back(cp);
    i += 1 + extra;
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+3042 splits into 3, 1 and 2, giving E3 81 82.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::vector<std::u32string> to_u32(const std::vector<std::string>& words) {
  std::vector<std::u32string> out;
  out.reserve(words.size());
  for (const auto& word : words) out.push_back(to_u32(word));
  return out;
}

}  // namespace pw
