#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace pw {

// The image in grey levels: itself when it has one channel already.
inline cv::Mat grey_of(const cv::Mat& image) {
  if (image.channels() == 1) return image;
  cv::Mat grey;
  cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  return grey;
}

}  // namespace pw
