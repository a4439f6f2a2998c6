// Crop preparation of the local recognition model: 20 crops of typical
// speech-bubble sizes resized to 224 x 224 with the bilinear filter (whose
// support widens when shrinking), scaled and normalised. The anchor, in the
// same run, is OpenCV's plain bilinear resize of the same crops (no
// antialiasing), the cheapest resize there is.
//
//   build/ocr_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <opencv2/imgproc.hpp>

#include "ocr/manga_ocr_ort.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work>
double median_ms(Work work) {
  std::vector<double> times;
  for (int run = 0; run < 25; ++run) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  pw::test::TempDir dir;
  fs::copy(PW_TEST_MODELS_DIR "/ocr/ocr_model", dir.path() / "model");
  std::ofstream(dir.path() / "model" / "preprocessor_config.json")
      << R"({"size": {"width": 224, "height": 224}, "resample": 2})";
  std::printf("%s", "");
  pw::MangaOcrOrtOCR model(pw::Json::object(), dir.path() / "model");

  cv::RNG rng(3);
  std::vector<cv::Mat> crops;
  for (int i = 0; i < 20; ++i) {
    cv::Mat crop(rng.uniform(60, 420), rng.uniform(40, 260), CV_8UC3);
    rng.fill(crop, cv::RNG::UNIFORM, 0, 256);
    crops.push_back(crop);
  }
  std::vector<float> tensor;  // reused, as recognition does
  const double ours = median_ms([&] {
    for (const auto& crop : crops) model.prepare(crop, tensor);
  });
  const double anchor = median_ms([&] {
    for (const auto& crop : crops) {
      cv::Mat rgb, sized, floats;
      cv::cvtColor(crop, rgb, cv::COLOR_BGR2RGB);
      cv::resize(rgb, sized, cv::Size(224, 224), 0, 0, cv::INTER_LINEAR);
      sized.convertTo(floats, CV_32F, 1.0 / 127.5, -1.0);
    }
  });
  std::printf("20 crops prepared for 224 x 224: %.2f ms (median of 25)\n", ours);
  std::printf("anchor, plain bilinear resize:   %.2f ms; ratio %.1f\n", anchor, ours / anchor);
}
