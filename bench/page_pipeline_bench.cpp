// The page pipeline's own cost, without real model inference: one generated
// 1600 x 1131 page through decode, detection (a fixture model whose inference
// is near zero, with 8400 candidates), cropping, recognition (fixture model),
// an instant translator, typesetting and JPEG encoding. Median of repeated
// runs per stage, and the whole page through the page processor.
//
//   build/page_pipeline_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "page/image_processor.hpp"
#include "page_common/image_codec.hpp"

namespace {

using namespace pw;
using Clock = std::chrono::steady_clock;

// Stands in for a real translator at almost no cost. The list form ignores what the texts say and
// returns one English sentence for each, numbered from 0, so typesetting gets as many translations
// as there were recognised texts and has real words to lay out.
class InstantTranslator : public BaseTranslator {
 public:
  std::string translate(const std::string& text, const std::optional<std::string>&) override {
    return text;
  }
  std::vector<std::string> translate(const std::vector<std::string>& texts,
                                     const std::optional<std::string>&) override {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts.size(); ++i)
      out.push_back("This is line number " + std::to_string(i) +
                    " of the translated page, in English.");
    return out;
  }
};

// Runs the work back to back and keeps every sample, including the first. A slow first run is not
// thrown away, but the median keeps it from setting the figure.
template <typename Work>
double median_ms(Work work, int runs = 9) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // Only the middle element has to be in its sorted place, so a full sort is not needed: index 4
  // of 9 runs, 2 of 5, 1 of 3. An even count would give the upper of the two middle values, and
  // runs must be at least 1.
  std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
  return times[runs / 2];
}

}  // namespace

int main() {
  cv::Mat page(1131, 1600, CV_8UC3, cv::Scalar(250, 250, 250));
  // The fixed seed draws the same 40 rectangles on every run, so figures can be compared between
  // builds.
  cv::RNG rng(5);
  for (int i = 0; i < 40; ++i) {
    // The upper bounds are exclusive, so the far corner reaches at most 1499 + 99 = 1598 across
    // and 1049 + 79 = 1128 down, and no rectangle is cut off by the page edge.
    const cv::Point corner(rng.uniform(0, 1500), rng.uniform(0, 1050));
    cv::rectangle(page, corner, corner + cv::Point(rng.uniform(30, 100), rng.uniform(40, 80)),
                  cv::Scalar(30, 30, 30), cv::FILLED);
  }
  const std::string text = encode_img(page, "png", true);

  std::fflush(stdout);
  PageComponents components;
  components.textbox_detector =
      std::make_shared<TextboxDetector>(std::nullopt, PW_TEST_MODELS_DIR "/detector-bench.onnx");
  components.textbox_cropper = std::make_shared<TextboxCropper>();
  components.ocr_processor = std::make_shared<OCRProcessor>(
      std::nullopt, std::nullopt,
      OCRProcessorOptions{.model_dir = PW_TEST_MODELS_DIR "/ocr/ocr_model"});
  components.translator = std::make_shared<InstantTranslator>();
  components.inpainter = std::make_shared<typeset::TextboxInpainter>("English");

  cv::Mat decoded;
  const double decode = median_ms([&] { decoded = decode_img(text, cv::IMREAD_COLOR); });
  DetectionResult detected;
  const double detect = median_ms([&] { detected = components.textbox_detector->detect(decoded); });
  Json records = Json::array();
  for (const auto& b : detected.boxes) records.push_back(Box{b[0], b[1], b[2], b[3]}.to_dict());
  CropOutput cropped;
  const double crop =
      median_ms([&] { cropped = components.textbox_cropper->crop(decoded, records); });
  // Typesetting takes the cropper's boxes, not the detector's, because the texts come from the
  // cropper's crops and must belong to the same regions.
  std::vector<Box> boxes;
  for (const auto& b : cropped.crop_boxes) boxes.push_back(Box{b[0], b[1], b[2], b[3]});
  const std::vector<OcrCrop> crops(cropped.crops.begin(), cropped.crops.end());
  std::vector<std::string> texts;
  const double ocr = median_ms([&] { texts = components.ocr_processor->recognize(crops); }, 3);
  const std::vector<std::string> translated = components.translator->translate(texts);
  cv::Mat finished;
  const double typeset = median_ms([&] {
    // Each run draws on its own copy, so the decoded page stays as it was for the next run. The
    // copy is part of the measured time.
    cv::Mat canvas = decoded.clone();
    finished = components.inpainter->typeset_page(canvas, boxes, translated);
  });
  const double encode = median_ms([&] { encode_img(finished, "jpg", true); });
  const ImageProcessor processor("Japanese", "English", components);
  const double whole = median_ms([&] { processor.process_image(text); }, 5);

  std::printf("\npage 1600 x 1131, %zu detected boxes, %zu crops\n", detected.boxes.size(),
              cropped.crops.size());
  std::printf("decode (PNG base64):         %7.2f ms\n", decode);
  std::printf("detection (pre + post):      %7.2f ms\n", detect);
  std::printf("cropping:                    %7.2f ms\n", crop);
  std::printf("recognition (fixture model): %7.2f ms\n", ocr);
  std::printf("typesetting:                 %7.2f ms\n", typeset);
  std::printf("JPEG encoding:               %7.2f ms\n", encode);
  std::printf("whole page (processor):      %7.2f ms\n", whole);
  // A typesetting median of 40 ms prints 0.80, which meets the target.
  std::printf("typesetting / 50 ms:         %7.2f  (target <= 1)\n", typeset / 50);
}
