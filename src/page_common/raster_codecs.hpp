#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <string_view>

// Image files to rasters and back, straight through libjpeg, libpng and
// libwebp, so that the page pipeline needs no image-codec framework (whose
// dependencies cost more to load than the pipeline itself).
//
// Every decoder can give the image as stored: greyscale, BGR or BGRA, 8-bit
// or, for PNG, 16-bit. A colour or grey reading lets the decoder do what
// that needs itself: 16-bit samples are cut to 8 (by their high byte), a
// JPEG is turned upright by its EXIF orientation and gives its grey from
// its own luma. A file that is not an image the decoder reads gives an
// empty Mat.
namespace pw::raster {

enum class Reading { as_stored, colour, grey };

cv::Mat decode_jpeg(std::string_view bytes, Reading reading);
cv::Mat decode_png(std::string_view bytes, Reading reading);
cv::Mat decode_webp(std::string_view bytes);
cv::Mat decode_bmp(std::string_view bytes);

// Greyscale, BGR or BGRA (its alpha is dropped), 8-bit; quality 0 to 100.
std::string encode_jpeg(const cv::Mat& image, int quality);
// Greyscale, BGR or BGRA, 8- or 16-bit; zlib level 0 to 9.
std::string encode_png(const cv::Mat& image, int compression_level);

// The EXIF orientation (1 to 8) in a JPEG's APP1 segment; 1 when there is
// none or it cannot be read.
int jpeg_exif_orientation(std::string_view bytes);
// Turns a raster stored in `orientation` upright, in place.
void apply_exif_orientation(cv::Mat& image, int orientation);

}  // namespace pw::raster
