// Page images as users and the browser hand them over: every decoder, in
// every read mode. A read gives nothing or a raster of the promised kind.

#include <cstdint>

#include "fuzz_support.hpp"
#include "page_common/image_codec.hpp"
#include "page_common/image_size.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = pw::fuzz::as_text(data, size);
  try {
    const cv::Mat colour = pw::decode_image_bytes(bytes, cv::IMREAD_COLOR);
    pw::fuzz::check(colour.empty() || colour.type() == CV_8UC3, "a colour read is 8-bit BGR");
    const cv::Mat grey = pw::decode_image_bytes(bytes, cv::IMREAD_GRAYSCALE);
    pw::fuzz::check(grey.empty() || grey.type() == CV_8UC1, "a grey read is 8-bit grey");
    const cv::Mat stored = pw::decode_image_bytes(bytes, cv::IMREAD_UNCHANGED);
    pw::fuzz::check(stored.empty() || stored.channels() == 1 || stored.channels() == 3 ||
                        stored.channels() == 4,
                    "a stored read is grey, BGR or BGRA");
  } catch (const pw::ImageTooLargeError&) {
  }
  return 0;
}
