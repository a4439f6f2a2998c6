#pragma once

#include <opencv2/core.hpp>

namespace pw {

// The standard resampling filters of raster libraries.
enum class ResampleFilter { nearest, box, bilinear, hamming, bicubic, lanczos };

// Filter codes as image-processing configuration files give them: 0 nearest,
// 1 Lanczos, 2 bilinear, 3 bicubic, 4 box, 5 Hamming; any other code bilinear.
ResampleFilter resample_filter_from_code(int code);

// Resizes an 8-bit image (any channel count) the way recognition models'
// preprocessing does it: separable convolution, horizontal pass first, whose
// filter support widens with the reduction factor (so shrinking is
// antialiased), 22-bit fixed-point weights and rounding, an 8-bit
// intermediate; nearest picks the source pixel under each target centre.
cv::Mat resample_image(const cv::Mat& image, cv::Size size, ResampleFilter filter);
// The same into `out`, whose buffer is reused when it has the result's size
// and type (for callers resizing many images in a row).
void resample_image(const cv::Mat& image, cv::Size size, ResampleFilter filter, cv::Mat& out);

}  // namespace pw
