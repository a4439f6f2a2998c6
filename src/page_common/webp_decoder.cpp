/*
 * Decodes a WebP image held in memory into an OpenCV matrix. The header is read first, so
 * check_image_size sees the dimensions before any pixel memory is allocated. Bytes that fail to
 * parse or decode give an empty matrix.
 */
#include <webp/decode.h>

#include "page_common/image_size.hpp"
#include "page_common/raster_codecs.hpp"

namespace pw::raster {

cv::Mat decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return {};
  check_image_size(ImageSize{static_cast<std::uint32_t>(features.width),
                             static_cast<std::uint32_t>(features.height)});
  cv::Mat image(features.height, features.width, features.has_alpha ? CV_8UC4 : CV_8UC3);
  // libwebp writes straight into the matrix's rows, so it needs both the total buffer size and the
  // row step.
  const std::size_t size = image.total() * image.elemSize();
  const int stride = static_cast<int>(image.step);
  const std::uint8_t* decoded =
      features.has_alpha ? WebPDecodeBGRAInto(data, bytes.size(), image.ptr(), size, stride)
                         : WebPDecodeBGRInto(data, bytes.size(), image.ptr(), size, stride);
  return decoded ? image : cv::Mat();
}

}  // namespace pw::raster
