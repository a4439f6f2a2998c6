// Quality and speed of the engines the manga module falls back to when no
// models are placed: the probability-map detector from models/default/ and
// Tesseract. Pages are generated here: white speech bubbles with text drawn
// in real fonts (vertical Japanese in Noto Sans CJK, English in Comic Neue),
// page sizes, text sizes and lengths varied; the drawn text is the truth.
//
// Each page goes through detection, the crop stage and OCR as in the page
// pipeline. A drawn block counts as found when one crop box covers at least
// 90 % of its ink box and the ink box fills at least 30 % of that crop box.
// The character error rate is the edit distance of the found blocks' OCR text
// to the drawn text over the drawn length (whitespace ignored in Japanese,
// runs of spaces as one in English).
//
//   build/default_engines_bench [pages-per-language] [folder to write the pages into]
//   (PW_BENCH_VERBOSE=1 lists every crop, misread and missed block)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "core/text.hpp"
#include "detection/db_text_detector.hpp"
#include "manga/page_engines.hpp"
#include "ocr/tesseract_ocr.hpp"
#include "page/textbox_cropper.hpp"
#include "support/bubble_pages.hpp"

namespace {

using namespace pw;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Tally {
  int pages = 0;
  int blocks = 0;
  int found = 0;
  std::size_t errors = 0;
  std::size_t characters = 0;
  double detect_seconds = 0;
  double ocr_seconds = 0;
};

std::string normalised(const std::string& text, bool japanese) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space)
      out += c;
    else if (!japanese && !out.empty() && out.back() != ' ')
      out += ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

test::BubblePage make_page(bool japanese, int index) {
  cv::RNG rng(1000 + index * 2 + (japanese ? 1 : 0));
  const cv::Size sizes[] = {{820, 1180}, {1000, 1420}, {1200, 1700}, {1400, 2000}};
  const cv::Size size = sizes[rng.uniform(0, 4)];
  const auto& lines = japanese ? test::japanese_lines() : test::english_lines();
  std::vector<test::PageBlock> blocks;
  const int count = rng.uniform(3, 7);
  for (int i = 0; i < count; ++i) {
    test::PageBlock block;
    block.text = lines[rng.uniform(0, static_cast<int>(lines.size()))];
    block.vertical = japanese;
    block.font = japanese ? test::kCjkFont : test::kComicFont;
    block.size = japanese ? rng.uniform(22, 38) : rng.uniform(20, 34);
    block.per_line = japanese ? rng.uniform(4, 10) : rng.uniform(10, 22);
    blocks.push_back(block);
  }
  return test::make_bubble_page(size, blocks, 7 + index);
}

void run_page(const test::BubblePage& page, bool japanese, const DbTextDetector& detector,
              const TextboxCropper& cropper, TesseractOCR& ocr, Tally& tally) {
  auto start = Clock::now();
  const DetectionResult detected = detector.detect(page.image);
  Json records = Json::array();
  for (const auto& b : detected.boxes) records.push_back(Json{{"xyxy", b}});
  const CropOutput crops = cropper.crop(page.image, records);
  tally.detect_seconds += seconds_since(start);

  start = Clock::now();
  const std::vector<OcrCrop> inputs(crops.crops.begin(), crops.crops.end());
  const std::vector<std::string> texts = ocr.recognize(inputs);
  tally.ocr_seconds += seconds_since(start);

  ++tally.pages;
  const bool verbose = std::getenv("PW_BENCH_VERBOSE") != nullptr;
  if (verbose) {
    for (const auto& b : detected.boxes)
      std::printf("  box [%d %d %d %d]\n", b[0], b[1], b[2], b[3]);
  }
  if (verbose)
    for (std::size_t i = 0; i < crops.crop_boxes.size(); ++i) {
      const auto& c = crops.crop_boxes[i];
      std::printf("  crop [%d %d %d %d] %s\n", c[0], c[1], c[2], c[3], texts[i].c_str());
    }
  for (const test::PlacedBlock& block : page.blocks) {
    ++tally.blocks;
    bool found = false;
    const std::string truth = normalised(block.text, japanese);
    for (std::size_t i = 0; i < crops.crop_boxes.size(); ++i) {
      const auto& c = crops.crop_boxes[i];
      const cv::Rect crop(c[0], c[1], c[2] - c[0], c[3] - c[1]);
      const double inside = (crop & block.ink).area();
      if (inside < 0.9 * block.ink.area() || block.ink.area() < 0.3 * crop.area()) continue;
      ++tally.found;
      found = true;
      const std::string read = normalised(texts[i], japanese);
      const std::size_t errors = test::edit_distance(truth, read);
      tally.errors += errors;
      tally.characters += count_code_points(truth);
      if (verbose && errors > 0)
        std::printf("  read '%s' for '%s' (%zu errors)\n", read.c_str(), truth.c_str(), errors);
      break;
    }
    if (verbose && !found)
      std::printf("  missed [%d %d %d %d] '%s'\n", block.ink.x, block.ink.y,
                  block.ink.x + block.ink.width, block.ink.y + block.ink.height, truth.c_str());
  }
}

void report(const char* name, const Tally& t) {
  std::printf(
      "%-22s pages %2d  blocks %3d  recall %5.1f %%  CER %5.1f %%  "
      "s/page: detection+crop %.2f, OCR %.2f, total %.2f\n",
      name, t.pages, t.blocks, 100.0 * t.found / std::max(1, t.blocks),
      100.0 * static_cast<double>(t.errors) / std::max<std::size_t>(1, t.characters),
      t.detect_seconds / std::max(1, t.pages), t.ocr_seconds / std::max(1, t.pages),
      (t.detect_seconds + t.ocr_seconds) / std::max(1, t.pages));
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 18;
  const fs::path dump = argc > 2 ? fs::path(argv[2]) : fs::path();
  const fs::path model =
      fs::path(PW_SOURCE_DIR) / "models" / "default" / "ch_PP-OCRv4_det_infer.onnx";
  if (!fs::exists(model)) {
    std::fprintf(stderr, "%s is missing: run scripts/setup\n", model.c_str());
    return 1;
  }
  const TextboxCropper cropper("Japanese");
  for (const bool japanese : {true, false}) {
    const DbTextDetector detector(model, default_detector_settings(japanese ? "ja" : "en"));
    TesseractOCR ocr(japanese ? "ja" : "en");
    Tally tally;
    for (int i = 0; i < pages; ++i) {
      const test::BubblePage page = make_page(japanese, i);
      if (!dump.empty()) {
        fs::create_directories(dump);
        cv::imwrite((dump / ((japanese ? "ja-" : "en-") + std::to_string(i) + ".png")).string(),
                    page.image);
      }
      run_page(page, japanese, detector, cropper, ocr, tally);
    }
    report(japanese ? "Japanese (vertical)" : "English", tally);
  }
  return 0;
}
