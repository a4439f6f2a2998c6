// How well text is taken off the page, by the ground it stands on and by
// method: text drawn in real fonts over flat white, off-white paper with
// noise, screentone dots of two densities, a gradient, hatching and a noisy
// photographic texture; the ground without the text is the reference. PSNR
// of the text's box against it (targets: 35 dB flat and paper, 24 dB tone,
// gradient and hatching, 20 dB noisy texture), whether any pixel outside the
// grown masks changed, how many characters Tesseract still reads in the
// box (against what it reads in the text and in the bare ground), and the
// time to clean a 1600 x 2400 page with 15 blocks on two cores (target 1 s),
// by the built-in inpainter and through a learned inpainter (the tests'
// tiny model, for the cost of the crops and the runtime, not its quality).
//
//   build/cleaning_bench [--save DIR]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "core/utf32.hpp"
#include "ocr/tesseract_ocr.hpp"
#include "page/learned_inpainter.hpp"
#include "page_common/settings.hpp"
#include "support/cleaning_grounds.hpp"
#include "typeset/compositing.hpp"
#include "typeset/text_cleaning.hpp"

namespace {

using namespace pw;
using namespace pw::typeset;
using test::cleaning_grounds;
using test::Ground;
using test::GroundSample;
using test::psnr;

struct Method {
  const char* name;
  std::function<std::vector<TextMask>(cv::Mat&, const Box&)> clean;
};

const std::vector<Method>& methods() {
  static const std::vector<Method> all = {
      {"fill",
       [](cv::Mat& page, const Box& box) {
         clean_manga_image(page, {box}, config::inpaint.pixel_color_thresh,
                           config::inpaint.fill_corner_radius);
         return std::vector<TextMask>{};
       }},
      {"telea", [](cv::Mat& page, const Box& box) {
         return clean_text(page, {box}, CleaningMode::inpaint, nullptr, Inpainter::telea); }},
      {"navier-stokes", [](cv::Mat& page, const Box& box) {
         return clean_text(page, {box}, CleaningMode::inpaint, nullptr, Inpainter::navier_stokes); }},
      {"shift", [](cv::Mat& page, const Box& box) {
         return clean_text(page, {box}, CleaningMode::inpaint, nullptr, Inpainter::shift); }},
      {"auto", [](cv::Mat& page, const Box& box) {
         return clean_text(page, {box}, CleaningMode::automatic); }},
  };
  return all;
}

// Letters and digits Tesseract reads in the box (kana and ideographs
// included; punctuation left out, as dotted grounds read as dots and
// dashes); vertical samples hold Japanese, the others English.
int characters_read(TesseractOCR& japanese, TesseractOCR& english, const cv::Mat& page,
                    const Box& box, bool vertical) {
  const cv::Rect area(box.x1, box.y1, box.width(), box.height());
  const std::string text = (vertical ? japanese : english).read(PageImage(page(area).clone()));
  int count = 0;
  for (const char32_t c : to_u32(text)) {
    const bool latin = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    const bool digit = c >= U'0' && c <= U'9';
    const bool japanese = (c >= 0x3041 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF);
    count += latin || digit || japanese ? 1 : 0;
  }
  return count;
}

// Tesseract over the box: in the text as drawn, after "fill", after "auto",
// and in the ground alone (screentone and noise read as specks).
void tesseract_table() {
  TesseractOCR japanese(std::string("Japanese"));
  TesseractOCR english(std::string("English"));
  constexpr int kSamples = 6;
  std::printf("\nletters Tesseract reads in the box (sum of %d samples)\n", kSamples);
  std::printf("%-18s %6s %6s %6s %12s\n", "ground", "text", "fill", "auto", "bare ground");
  for (const Ground& ground : cleaning_grounds()) {
    cv::RNG rng(7);
    int read[4] = {0, 0, 0, 0};
    for (int i = 0; i < kSamples; ++i) {
      const GroundSample s = test::ground_sample(ground, i, rng);
      const bool vertical = i % 2 == 0;
      cv::Mat filled = s.page.clone();
      methods()[0].clean(filled, s.box);
      cv::Mat cleaned = s.page.clone();
      clean_text(cleaned, {s.box}, CleaningMode::automatic);
      const cv::Mat* pages[4] = {&s.page, &filled, &cleaned, &s.reference};
      for (int k = 0; k < 4; ++k)
        read[k] += characters_read(japanese, english, *pages[k], s.box, vertical);
    }
    std::printf("%-18s %6d %6d %6d %12d\n", ground.name, read[0], read[1], read[2], read[3]);
  }
}

double median_ms(const std::function<void()>& work) {
  std::vector<double> ms;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(2);
  const std::string save = argc > 2 && std::string(argv[1]) == "--save" ? argv[2] : "";
  constexpr int kSamples = 6;
  std::printf("%-20s", "ground (target dB)");
  for (const Method& m : methods()) std::printf(" %14s", m.name);
  std::printf("\n");
  bool outside_changed = false;
  for (const Ground& ground : cleaning_grounds()) {
    std::printf("%-14s (%2.0f)", ground.name, ground.target);
    for (const Method& method : methods()) {
      cv::RNG rng(7);
      double total = 0;
      for (int i = 0; i < kSamples; ++i) {
        const GroundSample s = test::ground_sample(ground, i, rng);
        cv::Mat cleaned = s.page.clone();
        const std::vector<TextMask> masks = method.clean(cleaned, s.box);
        const cv::Rect area(s.box.x1, s.box.y1, s.box.width(), s.box.height());
        total += psnr(cleaned(area), s.reference(area));
        // Nothing outside the grown masks may change.
        for (const TextMask& mask : masks) {
          cv::Mat changed;
          cv::absdiff(cleaned, s.page, changed);
          cv::cvtColor(changed, changed, cv::COLOR_BGR2GRAY);
          changed(mask.area).setTo(0, mask.mask);
          if (cv::countNonZero(changed) > 0) outside_changed = true;
        }
        if (!save.empty() && i == 0) {
          std::string name = std::string(ground.name) + "-" + method.name;
          for (char& c : name)
            if (c == ' ' || c == ',') c = '_';
          cv::Mat pair;
          cv::hconcat(s.page, cleaned, pair);
          cv::imwrite(save + "/" + name + ".png", pair);
        }
      }
      std::printf(" %11.1f dB", total / kSamples);
    }
    std::printf("\n");
  }
  std::printf("pixels outside the grown masks changed: %s\n", outside_changed ? "yes" : "none");

  // A 1600 x 2400 page: 15 blocks over the grounds, cleaned by the default.
  cv::RNG rng(11);
  cv::Mat page(2400, 1600, CV_8UC3, cv::Scalar::all(255));
  std::vector<Box> boxes;
  for (int i = 0; i < 15; ++i) {
    const Ground& ground = cleaning_grounds()[static_cast<std::size_t>(i) % cleaning_grounds().size()];
    const GroundSample s = test::ground_sample(ground, i, rng);
    const cv::Point at(40 + (i % 3) * 520, 40 + (i / 3) * 470);
    s.page.copyTo(page(cv::Rect(at, s.page.size())));
    boxes.push_back(Box{s.box.x1 + at.x, s.box.y1 + at.y, s.box.x2 + at.x, s.box.y2 + at.y});
  }
  const double built_in = median_ms([&] {
    cv::Mat copy = page.clone();
    clean_text(copy, boxes, CleaningMode::automatic);
  });
  std::printf("1600 x 2400 page, 15 blocks, auto: median %.0f ms (%.2f x the 1 s target)\n",
              built_in, built_in / 1000);
  const pw::LearnedInpainter model(std::filesystem::path(PW_TEST_MODELS_DIR) / "inpainting" /
                                   "inpainter.onnx");
  for (const CleaningMode mode : {CleaningMode::automatic, CleaningMode::model}) {
    const double learned = median_ms([&] {
      cv::Mat copy = page.clone();
      clean_text(copy, boxes, mode, &model);
    });
    std::printf("the same page, %s with the tiny learned inpainter: median %.0f ms (%.2f x the "
                "built-in auto)\n",
                cleaning_name(mode), learned, learned / built_in);
  }
  tesseract_table();
  return 0;
}
