/*
 * Normalises pages to the channel layout the detectors expect and turns exceptions into readable
 * text for error details.
 */
#include "detection/text_detector.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <typeinfo>

namespace pw {

cv::Mat bgr_page(const PageImage& page) {
  const cv::Mat image = std::holds_alternative<cv::Mat>(page)
                            ? std::get<cv::Mat>(page)
                            : decode_img(std::get<std::string>(page), cv::IMREAD_COLOR);
  if (image.empty()) throw std::invalid_argument("the page is empty or not an image");
  cv::Mat bgr;
  switch (image.channels()) {
    case 1:
      cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
      return bgr;
    case 4:
      cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
      return bgr;
    // Three-channel images pass through without copying pixels, so the result may share the
    // caller's data. Other channel counts also pass here; make_input_blob rejects them.
    default:
      return image;
  }
}

std::string describe_exception(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : typeid(e).name();
  std::free(name);
  return text + ": " + e.what();
}

}  // namespace pw
