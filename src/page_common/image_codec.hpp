#pragma once

#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "page_common/base64.hpp"
#include "page_common/box.hpp"

namespace pw {

// A page or crop as stages take it: decoded (BGR, BGRA or greyscale, 8-bit)
// or as base64 image text.
using PageImage = std::variant<cv::Mat, std::string>;

// An encoder setting: the file extension given to the encoder and its flags
// (pairs of cv::IMWRITE_* and value).
struct EncoderSetting {
  std::string extension;
  std::vector<int> flags;
};

// "png" (compression level 2) and "jpg" (quality 95).
const std::map<std::string, EncoderSetting, std::less<>>& img_params();

// Decodes base64 image text (a data URL prefix is allowed) in an imread mode
// (cv::IMREAD_UNCHANGED, IMREAD_COLOR, IMREAD_GRAYSCALE). Bytes that are not
// an image give an empty Mat; an empty payload or bad padding throws
// std::invalid_argument.
cv::Mat decode_img(std::string_view text, int mode = cv::IMREAD_UNCHANGED);
// The same for the file bytes of an image; empty when they are not one.
// An image whose header states more than kMaxImagePixels throws
// ImageTooLargeError before anything is decoded (so does decode_img).
cv::Mat decode_image_bytes(std::string_view bytes, int mode = cv::IMREAD_UNCHANGED);

// Encodes with a setting of img_params() by name (an unknown name is taken as
// an extension without flags) or with a setting given in full. Returns the
// file bytes, or their base64 text when `as_text` is set. Encoder failures
// (an empty image, say) throw cv::Exception.
std::string encode_img(const cv::Mat& image, std::string_view setting = "png",
                       bool as_text = false);
std::string encode_img(const cv::Mat& image, const EncoderSetting& setting, bool as_text = false);

// For sending to a web service: an image larger than `max_dimension` on a
// side is shrunk (area interpolation, aspect kept) and re-encoded as JPEG
// base64; a smaller one is returned as given, without its data URL prefix.
// Text that is not an image comes back unchanged. Never throws: failures are
// logged and the input (without prefix) is returned.
std::string optimize_image_for_api(std::string_view text, int max_dimension = 1024);

// The same for an image already decoded: always JPEG base64, shrunk when
// larger than `max_dimension`; an empty image or a failure gives "".
std::string optimize_numpy_for_api(const cv::Mat& image, int max_dimension = 1024);

// Rows y1..y2-1 and columns x1..x2-1 of the image, sharing its pixels; edges
// past the image are cut back to it, and an inverted box gives an empty crop.
cv::Mat crop_cv2(const cv::Mat& image, const BoxLike& box);

// fg * a + bg * (1 - a) in 32-bit floats, a = alpha / 255 applied to every
// channel of a pixel; not rounded or clipped. `alpha` is single-channel and
// of the images' size.
cv::Mat alpha_composite(const cv::Mat& foreground, const cv::Mat& background, const cv::Mat& alpha);

}  // namespace pw
