/*
 * Converts bytes to base64 text and back by regrouping 8-bit bytes into 6-bit values, and cuts a
 * data URL prefix off such text. The encoder indexes kAlphabet while the decoder maps characters
 * back by range in base64_value, so both must keep the same order. The decoder does not strip a
 * prefix itself; a caller holding a data URL has to do that first, or its letters would be read as
 * data.
 */
#include "page_common/base64.hpp"

#include <stdexcept>

namespace pw {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += kAlphabet[(v >> 6) & 63];
    text += kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    // A missing byte stays zero. For "Ma", v is 0x4D6100, which gives the values 19, 22 and 4 and
    // so the text "TWE=".
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::string base64_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  unsigned buffer = 0;
  int bits = 0;
  std::size_t data = 0;
  std::size_t pads = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      ++pads;
      continue;
    }
    const int value = base64_value(c);
    if (value < 0) continue;  // outside the alphabet: skipped
    ++data;
    // Used bits are not cleared: they shift out of the top of the unsigned buffer, and at most the
    // low 12 still matter.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // Two leftover characters carry one byte and need two pads, three carry two bytes and need one;
  // a single one holds only 6 bits, too few for a byte. Surplus pads are accepted.
  const std::size_t rest = data % 4;
  if (rest == 1)
    throw std::invalid_argument("Invalid base64: " + std::to_string(data) +
                                " data characters cannot be 1 more than a multiple of 4");
  if ((rest == 2 && pads < 2) || (rest == 3 && pads < 1))
    throw std::invalid_argument("Incorrect padding");
  return bytes;
}

std::string_view strip_data_url_prefix(std::string_view text) {
  constexpr std::string_view start = "data:image/";
  constexpr std::string_view marker = ";base64,";
  if (!text.starts_with(start)) return text;
  // The prefix pattern's ".+" is greedy but stays on the first line.
  const std::string_view line = text.substr(0, text.find('\n'));
  // For "data:image/png;base64," the marker is at 14. At 11 nothing would name the image type, so
  // the text is left alone.
  const std::size_t at = line.rfind(marker);
  if (at == std::string_view::npos || at < start.size() + 1) return text;
  return text.substr(at + marker.size());
}

}  // namespace pw
