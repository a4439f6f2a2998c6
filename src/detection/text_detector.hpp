#pragma once

#include "detection/detection_steps.hpp"
#include "page_common/image_codec.hpp"

namespace pw {

// A text detector of the page pipeline: boxes of text blocks in page pixels,
// in reading order, with a score each.
class TextDetector {
 public:
  virtual ~TextDetector() = default;
  // Throws DetectionError at step "inference" for any failure.
  virtual DetectionResult detect(const PageImage& page) const = 0;
  // Releases the model; detect fails afterwards.
  virtual void close() {}
};

// The page as 8-bit BGR (greyscale and BGRA pages converted, base64 text
// decoded). Throws std::invalid_argument for an empty page or bad image text.
cv::Mat bgr_page(const PageImage& page);

// An exception's type and message: C++ keeps no stack trace, so this is what
// the error details carry as the trace.
std::string describe_exception(const std::exception& e);

}  // namespace pw
