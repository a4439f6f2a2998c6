/*
 * Text helpers that take raw bytes and accept ill-formed UTF-8 without failing. Lower-casing,
 * trimming and counting step through the text with utf8proc and treat a byte that does not decode
 * as a unit of length one. Block decoding rests on utf8_sequence instead, whose negative result
 * gives incomplete_utf8_tail and decode_utf8_lossy the length of a broken prefix. Both must use
 * that same length, or input split into blocks would decode differently from the whole.
 */
#include "core/text.hpp"

#include <utf8proc.h>

#include <cstdlib>

namespace pw {

std::string to_lower_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t pos = 0;
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (pos < size) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(bytes + pos, size - pos, &cp);
    // Copying one byte and trying again at the next keeps the byte intact and the loop moving.
    if (len <= 0) {
      out.push_back(text[static_cast<size_t>(pos)]);
      ++pos;
      continue;
    }
    // Four bytes hold the longest UTF-8 encoding. The lower-case form may differ in length from
    // the original, so `pos` moves by `len`, not by `written`.
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(written));
    pos += len;
  }
  return out;
}

}  // namespace pw

namespace pw {

namespace {

// Returns -1 for anything but a hex digit, which makes percent_decode leave the escape alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%4" at the end is copied as it is, while "%41"
    // becomes 4 * 16 + 1 = 65, 'A'.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // The loop's own ++i passes the third character. Decoded bytes are not looked at again, so
        // "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace pw

namespace pw {

namespace {

bool is_unicode_space(utf8proc_int32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85) return true;
  // The category and the bidirectional classes add what the ranges above leave out, such as
  // U+3000, U+2028 and U+2029.
  const utf8proc_property_t* property = utf8proc_get_property(cp);
  return property->category == UTF8PROC_CATEGORY_ZS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_B ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

// Decodes the code point at `pos`; -1 for an invalid byte (length 1).
utf8proc_int32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  length = n > 0 ? static_cast<std::size_t>(n) : 1;
  return n > 0 ? cp : -1;
}

}  // namespace

std::string casefold_utf8(std::string_view text) {
  utf8proc_uint8_t* folded = nullptr;
  // The length is passed and NULLTERM is not set, so a NUL inside the text does not end it.
  // utf8proc allocates `folded`, which is released with free once copied.
  auto size = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                           static_cast<utf8proc_ssize_t>(text.size()), &folded,
                           static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD));
  if (size < 0) return to_lower_utf8(text);  // invalid UTF-8: the simple mapping keeps the bytes
  std::string out(reinterpret_cast<char*>(folded), static_cast<std::size_t>(size));
  std::free(folded);
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    auto cp = decode_at(text, begin, length);
    if (cp < 0 || !is_unicode_space(cp)) break;
    begin += length;
  }
  // `end` moves only past characters that are not space, so inner spaces survive: for "a b  " it
  // stops at 3 of 5 bytes. The result is a view into the caller's text.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    std::size_t length = 0;
    auto cp = decode_at(text, pos, length);
    pos += length;
    if (cp < 0 || !is_unicode_space(cp)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    std::size_t length = 0;
    decode_at(text, pos, length);
    pos += length;
  }
  return count;
}

}  // namespace pw

namespace pw {

namespace {

// Length of the well-formed sequence at `pos`, or of the ill-formed prefix to
// replace (as a negative number).
int utf8_sequence(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  int length = 0;
  // These bounds hold for the second byte only. Narrowing them shuts out overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4).
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    // The count covers the bytes accepted so far: E3 81 at the end gives -2, and so does E3 81
    // before an 'A', which is then read on its own.
    if (pos + i >= s.size()) return -i;
    const unsigned char c = byte(pos + i);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    if (c < min || c > max) return -i;
  }
  return length;
}

}  // namespace

std::size_t incomplete_utf8_tail(std::string_view bytes) {
  // A sequence has at most four bytes, so a cut one leaves at most three. With E3 81 at the end,
  // two steps back reach E3 and the result is 2; a finished E3 81 82 gives 3 rather than -3, hence
  // 0.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const std::size_t pos = bytes.size() - back;
    const unsigned char byte = static_cast<unsigned char>(bytes[pos]);
    if (byte >= 0x80 && byte < 0xC0) continue;  // a continuation byte: look further back
    // A lead byte whose check ran off the end (and found nothing wrong before it).
    return utf8_sequence(bytes, pos) == -static_cast<int>(back) ? back : 0;
  }
  return 0;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    // The result is never 0, so each pass moves forward.
    const int length = utf8_sequence(bytes, pos);
    if (length > 0) {
      out.append(bytes.substr(pos, static_cast<std::size_t>(length)));
      pos += static_cast<std::size_t>(length);
    } else {
      out += "\xEF\xBF\xBD";
      pos += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

}  // namespace pw
