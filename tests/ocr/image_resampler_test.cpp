/*
 * Compares the resampler with stored reference images for six filters and checks how numeric codes
 * map to filters. The cases come from a text file whose lines name an image, a filter and a target
 * size; those same three values form the name of the expected image.
 */
#include "ocr/image_resampler.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace pw {
namespace {

const std::string kOracle = PW_TEST_MODELS_DIR "/resample/";

cv::Mat load_rgb(const std::string& path) {
  // Unchanged loading keeps grey and alpha images with the channels they were stored with. Only
  // three-channel images are reordered below, and input and reference take the same path, so their
  // channels stay comparable.
  cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (image.channels() == 3) cv::cvtColor(image, image, cv::COLOR_BGR2RGB);
  return image;
}

// Reference results of the raster library, generated at build time.
TEST(ImageResampler, MatchesTheRasterLibraryForEveryFilter) {
  const std::map<std::string, ResampleFilter> filters{
      {"nearest", ResampleFilter::nearest},   {"box", ResampleFilter::box},
      {"bilinear", ResampleFilter::bilinear}, {"hamming", ResampleFilter::hamming},
      {"bicubic", ResampleFilter::bicubic},   {"lanczos", ResampleFilter::lanczos}};
  std::ifstream cases(kOracle + "cases.txt");
  std::string image, filter;
  int width = 0, height = 0, checked = 0;
  while (cases >> image >> filter >> width >> height) {
    const cv::Mat input = load_rgb(kOracle + image + ".png");
    const cv::Mat expected = load_rgb(kOracle + image + "_" + filter + "_" + std::to_string(width) +
                                      "x" + std::to_string(height) + ".png");
    // An unknown filter name in the case file makes at() throw, so it cannot pass unnoticed.
    const cv::Mat ours = resample_image(input, cv::Size(width, height), filters.at(filter));
    // Must stop the test on a mismatch, since cv::norm throws for arrays of different sizes.
    ASSERT_EQ(ours.size(), expected.size());
    // Within one step per sample (both round the same fixed-point sums).
    EXPECT_LE(cv::norm(ours, expected, cv::NORM_INF), 1.0)
        << image << " " << filter << " " << width << "x" << height;
    ++checked;
  }
  // A missing or empty case file would run the loop zero times and pass without this check.
  EXPECT_GT(checked, 0) << "no reference cases found in " << kOracle;
}

TEST(ImageResampler, FilterCodes) {
  const struct {
    int code;
    ResampleFilter filter;
  } cases[] = {{0, ResampleFilter::nearest},  {1, ResampleFilter::lanczos},
               {2, ResampleFilter::bilinear}, {3, ResampleFilter::bicubic},
               {4, ResampleFilter::box},      {5, ResampleFilter::hamming},
               {7, ResampleFilter::bilinear}, {-1, ResampleFilter::bilinear}};
  // Codes 7 and -1 belong to no filter of their own and fall back to bilinear.
  for (const auto& c : cases) EXPECT_EQ(resample_filter_from_code(c.code), c.filter) << c.code;
  EXPECT_THROW(resample_image(cv::Mat(), cv::Size(2, 2), ResampleFilter::box),
               std::invalid_argument);
}

}  // namespace
}  // namespace pw
