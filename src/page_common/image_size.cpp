/*
 * Reads an image's dimensions from its header bytes and rejects images with too many pixels,
 * without decoding them. The signature picks a parser for PNG, JPEG, GIF, BMP or WebP, and each
 * one checks the length before reading its fields. Headers that are unknown or cut short give no
 * size, and check_image_size lets those through, leaving them to the decoder.
 */
#include "page_common/image_size.hpp"

#include <string>

namespace pw {

namespace {

// The caller must ensure that at + bytes lies within b; the index is not checked here.
std::uint32_t big_endian(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(b[at + i]);
  return value;
}

std::uint32_t little_endian(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(b[at + i]);
  return value;
}

std::optional<ImageSize> png_size(std::string_view b) {
  // The length test comes first because substr throws when its start is past the end; 24 bytes
  // also cover the height field at 20.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  return ImageSize{big_endian(b, 16, 4), big_endian(b, 20, 4)};
}

// The first start-of-frame marker's dimensions.
std::optional<ImageSize> jpeg_size(std::string_view b) {
  std::size_t at = 2;
  // Four bytes are needed for the marker and the length that may follow it.
  while (at + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return std::nullopt;
    const unsigned char marker = static_cast<unsigned char>(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;  // markers without a length
      continue;
    }
    const std::uint32_t length = big_endian(b, at + 2, 2);
    // Three codes inside the C0 to CF range are not frame markers and are skipped like other
    // segments.
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) return std::nullopt;
      // Height is stored before width, hence the swapped offsets.
      return ImageSize{big_endian(b, at + 7, 2), big_endian(b, at + 5, 2)};
    }
    if (length < 2) return std::nullopt;
    // The length counts its own two bytes but not the marker's two: from 2, a length of 16 leads
    // to 20.
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<ImageSize> webp_size(std::string_view b) {
  if (b.size() < 30) return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  // The extended and lossless forms store each side less one, so a stored 799 means 800.
  if (chunk == "VP8X") return ImageSize{little_endian(b, 24, 3) + 1, little_endian(b, 27, 3) + 1};
  if (chunk == "VP8L") {
    const std::uint32_t bits = little_endian(b, 21, 4);
    return ImageSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  // Here the sides are stored as they are, in the low 14 bits; the mask drops the two bits above
  // them.
  if (chunk == "VP8 ")
    return ImageSize{little_endian(b, 26, 2) & 0x3FFF, little_endian(b, 28, 2) & 0x3FFF};
  return std::nullopt;
}

}  // namespace

std::optional<ImageSize> image_size_of(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return png_size(b);
  if (b.starts_with("\xFF\xD8")) return jpeg_size(b);
  if ((b.starts_with("GIF87a") || b.starts_with("GIF89a")) && b.size() >= 10)
    return ImageSize{little_endian(b, 6, 2), little_endian(b, 8, 2)};
  if (b.starts_with("BM") && b.size() >= 26) {
    // Height is signed (negative for top-down rows).
    const auto height = static_cast<std::int32_t>(little_endian(b, 22, 4));
    // Widened before negating because the lowest 32-bit value has no positive counterpart in 32
    // bits.
    return ImageSize{
        little_endian(b, 18, 4),
        static_cast<std::uint32_t>(height < 0 ? -static_cast<std::int64_t>(height) : height)};
  }
  if (b.starts_with("RIFF") && b.size() >= 16 && b.substr(8, 4) == "WEBP") return webp_size(b);
  return std::nullopt;
}

void check_image_size(std::string_view bytes) {
  if (const std::optional<ImageSize> size = image_size_of(bytes)) check_image_size(*size);
}

void check_image_size(ImageSize size) {
  // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  if (pixels > kMaxImagePixels)
    throw ImageTooLargeError("The image is too large: " + std::to_string(size.width) + " x " +
                             std::to_string(size.height) + " pixels (the limit is " +
                             std::to_string(kMaxImagePixels / 1'000'000) + " megapixels)");
}

}  // namespace pw
