#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <variant>
#include <vector>

#include "page_common/image_codec.hpp"

namespace pw {

// A crop to read: an image (BGR, BGRA or greyscale) or base64 image text.
using OcrCrop = PageImage;

// A text recognition engine.
class OCRBackend {
 public:
  virtual ~OCRBackend() = default;
  // One text per crop, in crop order (empty for a crop that could not be read).
  virtual std::vector<std::string> recognize(const std::vector<OcrCrop>& crops) = 0;
  // Releases models, sessions or connections.
  virtual void close() {}
};

}  // namespace pw
