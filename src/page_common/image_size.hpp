#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "core/error_codes.hpp"

namespace pw {

// Width and height as an image file's header states them.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The size stated in the header of a PNG, JPEG, GIF, BMP or WebP file,
// read without decoding anything; nullopt for other formats or a header
// that cannot be read.
std::optional<ImageSize> image_size_of(std::string_view bytes);

// The most pixels a page may have: a small file can claim an enormous
// size (a decompression bomb), and decoding it would exhaust memory.
constexpr std::uint64_t kMaxImagePixels = 100'000'000;

class ImageTooLargeError : public CodedError {
 public:
  explicit ImageTooLargeError(const std::string& text) : CodedError(ErrorCode::too_large, text) {}
};

// Throws ImageTooLargeError when the header states more than
// kMaxImagePixels pixels.
void check_image_size(std::string_view bytes);
// The same for a size a decoder has read: each decoder checks the size it
// will allocate for, since a header our reading above misses may still be
// one the decoder's library finds.
void check_image_size(ImageSize size);

}  // namespace pw
