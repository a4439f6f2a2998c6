#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "page_common/box.hpp"

// Text drawn in real fonts over the grounds a page's text stands on, with the
// ground alone kept as the reference for cleaning it off again.
namespace pw::test {

struct Ground {
  const char* name;
  double target;  // the PSNR (dB) cleaning must reach over the text's box
  std::function<cv::Mat(cv::Size, cv::RNG&)> make;
};

// Flat white, off-white paper with noise, screentone dots of two densities,
// a gradient, hatching and a noisy photographic texture.
const std::vector<Ground>& cleaning_grounds();

struct GroundSample {
  cv::Mat reference;  // the ground alone
  cv::Mat page;       // the ground with text darkened into it
  Box box;            // the text's ink and a small margin
};

// Sample `index` (vertical Japanese on even ones, English on odd) of `size`.
GroundSample ground_sample(const Ground& ground, int index, cv::RNG& rng,
                           cv::Size size = {420, 320});

// Peak signal-to-noise ratio of two BGR images of one size, in dB (99 when equal).
double psnr(const cv::Mat& a, const cv::Mat& b);

}  // namespace pw::test
