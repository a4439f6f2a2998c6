#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "page_common/image_size.hpp"
#include "page_common/raster_codecs.hpp"

namespace pw::raster {

namespace {

std::uint32_t u32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::uint16_t u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

constexpr std::uint32_t kUncompressed = 0;
constexpr std::uint32_t kBitFields = 3;

}  // namespace

// Uncompressed BMP of 1, 4, 8, 24 or 32 bits per pixel, bottom-up or
// top-down; 32-bit pixels read as BGRA when they carry alpha, and a palette
// of greys as grey.
// Run-length coding and 16-bit pixels are not read.
cv::Mat decode_bmp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  if (size < 26 || data[0] != 'B' || data[1] != 'M') return {};
  const std::uint32_t pixels_at = u32(data + 10);
  const std::uint32_t header_size = u32(data + 14);
  if (header_size < 40 || 14 + std::size_t(header_size) > size) return {};
  const auto width = static_cast<std::int32_t>(u32(data + 18));
  const auto stated_height = static_cast<std::int32_t>(u32(data + 22));
  const int bits = u16(data + 28);
  const std::uint32_t compression = u32(data + 30);
  if (width <= 0 || stated_height == 0 || stated_height == INT32_MIN) return {};
  if (compression != kUncompressed && !(compression == kBitFields && bits == 32)) return {};
  // Bit fields are read only in the usual layout, where they change nothing.
  if (compression == kBitFields && (size < 66 || u32(data + 54) != 0x00FF0000 ||
                                    u32(data + 58) != 0x0000FF00 || u32(data + 62) != 0x000000FF))
    return {};
  const bool top_down = stated_height < 0;
  const int height = std::abs(stated_height);
  check_image_size(
      ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});

  const bool paletted = bits == 1 || bits == 4 || bits == 8;
  if (!paletted && bits != 24 && bits != 32) return {};
  const std::size_t stride = (std::size_t(width) * std::size_t(bits) + 31) / 32 * 4;
  if (pixels_at > size || (size - pixels_at) / stride < std::size_t(height)) return {};

  std::uint32_t colours = 0;
  const unsigned char* palette = data + 14 + header_size;
  if (paletted) {
    colours = u32(data + 46);
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    if (14 + std::size_t(header_size) + std::size_t(colours) * 4 > pixels_at) return {};
  }

  bool grey_palette = paletted;
  for (std::uint32_t i = 0; grey_palette && i < colours; ++i)
    grey_palette = palette[4 * i] == palette[4 * i + 1] && palette[4 * i] == palette[4 * i + 2];
  // The fourth byte of a 32-bit pixel is alpha only where bit fields say so
  // (a version 4 or 5 header); otherwise it is padding.
  const bool alpha =
      bits == 32 && compression == kBitFields && header_size >= 56 && u32(data + 66) == 0xFF000000;
  const int channels = alpha ? 4 : grey_palette ? 1 : 3;
  cv::Mat image(height, width, CV_MAKETYPE(CV_8U, channels));
  for (int y = 0; y < height; ++y) {
    const unsigned char* row =
        data + pixels_at + stride * std::size_t(top_down ? y : height - 1 - y);
    unsigned char* out = image.ptr(y);
    if (bits == 24 || alpha) {
      std::memcpy(out, row, std::size_t(width) * std::size_t(channels));
      continue;
    }
    if (bits == 32) {
      for (int x = 0; x < width; ++x, out += 3, row += 4) std::memcpy(out, row, 3);
      continue;
    }
    const unsigned mask = (1u << bits) - 1;
    for (int x = 0; x < width; ++x, out += channels) {
      const std::size_t bit = std::size_t(x) * std::size_t(bits);
      const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
      const unsigned char* colour = palette + 4 * std::min<std::uint32_t>(index, colours - 1);
      std::memcpy(out, colour, std::size_t(channels));
    }
  }
  return image;
}

}  // namespace pw::raster
