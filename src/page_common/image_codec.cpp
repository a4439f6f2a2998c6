/*
 * Moves images between base64 text, file bytes and cv::Mat, and also shrinks, crops and blends
 * them. Decoding goes from text to bytes, then a size check on the header, then a decoder picked
 * by signature, then a channel conversion to suit the mode. Encoding resolves a setting name to an
 * extension and flags before choosing the encoder. The two functions that prepare images for a web
 * service build on both paths and turn failures into a logged fallback value.
 */
#include "page_common/image_codec.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "page_common/image_size.hpp"
#include "page_common/raster_codecs.hpp"
#include "page_common/settings.hpp"

namespace pw {

namespace {

// The size that keeps the aspect ratio with the longer side at `max_dimension`
// (cut toward zero; a square counts as tall).
cv::Size shrunk_size(int width, int height, int max_dimension) {
  // Callers use this only when a side exceeds max_dimension; a smaller image would be enlarged.
  // For 2048 x 1000 and a limit of 1024 the result is 1024 x 500.
  if (width > height)
    return {max_dimension, static_cast<int>(height * (static_cast<double>(max_dimension) / width))};
  return {static_cast<int>(width * (static_cast<double>(max_dimension) / height)), max_dimension};
}

// The value given for `flag` among an encoder setting's pairs.
int flag_value(const EncoderSetting& setting, int flag, int fallback) {
  // Flags are read as flag and value pairs, so a trailing flag without a value is ignored.
  for (std::size_t i = 0; i + 1 < setting.flags.size(); i += 2)
    if (setting.flags[i] == flag) return setting.flags[i + 1];
  return fallback;
}

// The image read by the decoder its first bytes call for.
cv::Mat decode_by_signature(std::string_view bytes, raster::Reading reading) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return raster::decode_jpeg(bytes, reading);
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return raster::decode_png(bytes, reading);
  // RIFF is a general container, so the form name at byte 8 has to match too.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return raster::decode_webp(bytes);
  if (bytes.starts_with("BM")) return raster::decode_bmp(bytes);
  return {};
}

}  // namespace

const std::map<std::string, EncoderSetting, std::less<>>& img_params() {
  static const std::map<std::string, EncoderSetting, std::less<>> params{
      {"png", {"png", {cv::IMWRITE_PNG_COMPRESSION, config::PNG_COMPRESSION_LEVEL}}},
      {"jpg", {"jpg", {cv::IMWRITE_JPEG_QUALITY, config::JPEG_QUALITY}}}};
  return params;
}

cv::Mat decode_img(std::string_view text, int mode) {
  const std::string bytes = base64_decode(strip_data_url_prefix(text));
  if (bytes.empty()) throw std::invalid_argument("Image data is empty");
  return decode_image_bytes(bytes, mode);
}

cv::Mat decode_image_bytes(std::string_view bytes, int mode) {
  if (bytes.empty()) return {};
  // Kept outside the try block so that the error for an oversized image reaches the caller instead
  // of becoming an empty Mat.
  check_image_size(bytes);
  // Any mode other than unchanged or greyscale is read as colour.
  const raster::Reading reading = mode == cv::IMREAD_UNCHANGED   ? raster::Reading::as_stored
                                  : mode == cv::IMREAD_GRAYSCALE ? raster::Reading::grey
                                                                 : raster::Reading::colour;
  cv::Mat image;
  try {
    image = decode_by_signature(bytes, reading);
  } catch (const cv::Exception&) {
    return {};
  }
  // The requested reading is not enough by itself: the WebP and BMP decoders are not given it, so
  // their channel count may still need converting below.
  if (image.empty() || reading == raster::Reading::as_stored) return image;
  const int channels = image.channels();
  if (mode == cv::IMREAD_GRAYSCALE) {
    if (channels != 1)
      cv::cvtColor(image, image, channels == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  } else if (channels != 3) {
    cv::cvtColor(image, image, channels == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
  }
  return image;
}

std::string encode_img(const cv::Mat& image, std::string_view setting, bool as_text) {
  const auto& params = img_params();
  if (auto it = params.find(setting); it != params.end())
    return encode_img(image, it->second, as_text);
  // "jpeg" is not a key of the table, so it arrives here without flags and gets the fallback
  // quality of 95.
  return encode_img(image, EncoderSetting{std::string(setting), {}}, as_text);
}

std::string encode_img(const cv::Mat& image, const EncoderSetting& setting, bool as_text) {
  std::string bytes;
  if (setting.extension == "png") {
    bytes = raster::encode_png(image, flag_value(setting, cv::IMWRITE_PNG_COMPRESSION, 1));
  } else if (setting.extension == "jpg" || setting.extension == "jpeg") {
    bytes = raster::encode_jpeg(image, flag_value(setting, cv::IMWRITE_JPEG_QUALITY, 95));
  } else {
    CV_Error(cv::Error::StsBadArg, "No encoder for ." + setting.extension);
  }
  return as_text ? base64_encode(bytes) : bytes;
}

std::string optimize_image_for_api(std::string_view text, int max_dimension) {
  try {
    // Colour mode yields three channels, so any alpha is gone before the JPEG encoder sees the
    // image.
    const cv::Mat image = decode_img(text, cv::IMREAD_COLOR);
    if (image.empty()) return std::string(text);
    // An image that already fits is not re-encoded, so a PNG stays a PNG. Both sides must be
    // within the limit.
    if (image.cols <= max_dimension && image.rows <= max_dimension)
      return std::string(strip_data_url_prefix(text));
    cv::Mat resized;
    cv::resize(image, resized, shrunk_size(image.cols, image.rows, max_dimension), 0, 0,
               cv::INTER_AREA);
    return encode_img(resized, "jpg", true);
  } catch (const std::exception& e) {
    config::log_print("Warning: Image optimization failed: " + std::string(e.what()) +
                      ". Using original image.");
    // Reached for bad padding and oversized images as well as for resize or encoder failures.
    return std::string(strip_data_url_prefix(text));
  }
}

std::string optimize_numpy_for_api(const cv::Mat& image, int max_dimension) {
  if (image.empty()) return "";
  try {
    // This shares the caller's pixels. The resize below gives sized a new buffer because the
    // dimensions differ, so the caller's image is not altered.
    cv::Mat sized = image;
    if (image.cols > max_dimension || image.rows > max_dimension)
      cv::resize(image, sized, shrunk_size(image.cols, image.rows, max_dimension), 0, 0,
                 cv::INTER_AREA);
    return encode_img(sized, "jpg", true);
  } catch (const std::exception& e) {
    config::log_print("Warning: Array optimization failed: " + std::string(e.what()) +
                      ". Returning an empty string.");
    return "";
  }
}

cv::Mat crop_cv2(const cv::Mat& image, const BoxLike& like) {
  const Box& box = like.box();
  const int x1 = std::clamp(box.x1, 0, image.cols);
  const int y1 = std::clamp(box.y1, 0, image.rows);
  const int x2 = std::clamp(box.x2, 0, image.cols);
  const int y2 = std::clamp(box.y2, 0, image.rows);
  // A box wholly outside ends up here too: with 100 columns, x from 120 to 130 is clamped to 100
  // and 100. The empty result keeps the image's type.
  if (x2 <= x1 || y2 <= y1) return cv::Mat(0, 0, image.type());
  return image(cv::Range(y1, y2), cv::Range(x1, x2));
}

cv::Mat alpha_composite(const cv::Mat& foreground, const cv::Mat& background,
                        const cv::Mat& alpha) {
  if (foreground.size() != background.size() || foreground.channels() != background.channels() ||
      alpha.size() != foreground.size() || alpha.channels() != 1)
    throw std::invalid_argument("alpha_composite: foreground, background and alpha must match");
  cv::Mat fg, bg, a;
  foreground.convertTo(fg, CV_32F);
  background.convertTo(bg, CV_32F);
  alpha.convertTo(a, CV_32F, 1.0 / 255.0);
  cv::Mat a_channels;
  // The element-wise mul needs operands with equal channel counts, so the single alpha plane is
  // repeated once for each image channel.
  cv::merge(std::vector<cv::Mat>(static_cast<std::size_t>(fg.channels()), a), a_channels);
  cv::Mat inverse;
  // Scalar::all is needed because cv::Scalar(1.0) would set only the first channel and leave the
  // others at 0.
  cv::subtract(cv::Scalar::all(1.0), a_channels, inverse);
  // With foreground 200, background 100 and alpha 51, the weight is 0.2 and the result is 40 + 80
  // = 120.
  return fg.mul(a_channels) + bg.mul(inverse);
}

}  // namespace pw
