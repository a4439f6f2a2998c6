// Seconds per page with models of realistic size (random weights, from
// bench/make_bench_models.py): a 1600 x 1131 page with 15 speech bubbles
// through the page processor, split by stage, and our own share of the time:
// everything but the model runs, which are timed by wrapping the inference
// runtime's Run entry point. Then a folder of pages, each read from disk,
// processed and written back as JPEG, one after the other as the folder batch
// does.
//
//   build/page_models_bench <models dir> [pages in the folder, default 10]

#include <onnxruntime_cxx_api.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/files.hpp"
#include "core/json.hpp"
#include "page/image_processor.hpp"
#include "page_common/image_codec.hpp"

namespace {

using namespace pw;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Time spent inside the runtime's Run, over every session and thread.
std::atomic<long long> model_ns{0};
OrtApi timed_api;
decltype(OrtApi::Run) real_run = nullptr;

OrtStatusPtr ORT_API_CALL timed_run(OrtSession* session, const OrtRunOptions* options,
                                    const char* const* input_names, const OrtValue* const* inputs,
                                    size_t input_count, const char* const* output_names,
                                    size_t output_count, OrtValue** outputs) noexcept {
  const auto start = Clock::now();
  OrtStatusPtr status = real_run(session, options, input_names, inputs, input_count, output_names,
                                 output_count, outputs);
  model_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return status;
}

void time_model_runs() {
  timed_api = Ort::GetApi();
  real_run = timed_api.Run;
  timed_api.Run = timed_run;
  Ort::Global<void>::api_ = &timed_api;
}

double seconds(long long ns) {
  return ns / 1e9;
}

class FixedTranslator : public BaseTranslator {
 public:
  std::string translate(const std::string& text, const std::optional<std::string>&) override {
    return text;
  }
  std::vector<std::string> translate(const std::vector<std::string>& texts,
                                     const std::optional<std::string>&) override {
    static const char* lines[] = {"Wait! Don't go there alone, it's dangerous!",
                                  "I never thought this would happen so fast.",
                                  "What are you doing here tonight?", "Listen carefully.",
                                  "Everything changes now, whether we like it or not..."};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(lines[i % 5]);
    return out;
  }
};

// A page with a speech bubble (ellipse with vertical strokes of "text") at each
// box the detector reports, over a grey-toned background.
cv::Mat make_page(const std::vector<std::array<int, 4>>& boxes, int seed) {
  cv::Mat page(1131, 1600, CV_8UC3, cv::Scalar(235, 235, 235));
  cv::RNG rng(seed);
  for (int i = 0; i < 60; ++i) {
    const cv::Point corner(rng.uniform(0, 1500), rng.uniform(0, 1050));
    cv::rectangle(page, corner, corner + cv::Point(rng.uniform(30, 200), rng.uniform(30, 200)),
                  cv::Scalar::all(rng.uniform(40, 200)), cv::FILLED);
  }
  for (const auto& b : boxes) {
    const cv::Point centre((b[0] + b[2]) / 2, (b[1] + b[3]) / 2);
    const cv::Size axes((b[2] - b[0]) / 2 + 18, (b[3] - b[1]) / 2 + 18);
    cv::ellipse(page, centre, axes, 0, 0, 360, cv::Scalar::all(255), cv::FILLED);
    cv::ellipse(page, centre, axes, 0, 0, 360, cv::Scalar::all(0), 3);
    for (int x = b[0] + 8; x + 14 < b[2]; x += 24)
      for (int y = b[1] + 8; y + 14 < b[3]; y += rng.uniform(18, 26))
        cv::rectangle(page, cv::Rect(x, y, 14, 12), cv::Scalar::all(20), 2);
  }
  return page;
}

struct StageTimes {
  std::vector<std::string> names;
  std::map<std::string, double> wall, model;
  double total = 0, total_model = 0;
};

StageTimes run_page(const ImageProcessor& processor, const PageImage& page) {
  StageTimes times;
  auto mark = Clock::now();
  long long mark_model = model_ns;
  const auto start = mark;
  const long long start_model = mark_model;
  std::string stage = "decode";
  auto close_stage = [&](const std::string& next) {
    const auto now = Clock::now();
    times.names.push_back(stage);
    times.wall[stage] = std::chrono::duration<double>(now - mark).count();
    times.model[stage] = seconds(model_ns - mark_model);
    mark = now;
    mark_model = model_ns;
    stage = next;
  };
  const std::map<std::string, std::string> next{{"preprocess", "detect"}, {"detect", "crop"},
                                                {"crop", "ocr"},          {"ocr", "translate"},
                                                {"translate", "typeset"}, {"inpaint", "typeset"}};
  processor.process_image(page, false,
                          [&](const std::string& s, int, int, const std::optional<std::string>&) {
                            if (s == "inpaint") return;  // reported before typesetting starts
                            close_stage(next.at(s));
                          });
  close_stage("");
  times.total = std::chrono::duration<double>(Clock::now() - start).count();
  times.total_model = seconds(model_ns - start_model);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <models dir> [pages]\n", argv[0]);
    return 2;
  }
  time_model_runs();
  const fs::path models = argv[1];
  const int folder_pages = argc > 2 ? std::atoi(argv[2]) : 10;

  PageComponents components;
  components.textbox_detector =
      std::make_shared<TextboxDetector>(std::nullopt, models / "detector.onnx");
  components.textbox_cropper = std::make_shared<TextboxCropper>();
  components.ocr_processor = std::make_shared<OCRProcessor>(
      std::nullopt, std::nullopt, OCRProcessorOptions{.model_dir = models / "ocr"});
  components.translator = std::make_shared<FixedTranslator>();
  components.inpainter = std::make_shared<typeset::TextboxInpainter>("English");
  const ImageProcessor processor("Japanese", "English", components);

  // The detector's answer does not depend on the page: draw the bubbles where it
  // will find them.
  const DetectionResult found =
      components.textbox_detector->detect(cv::Mat(1131, 1600, CV_8UC3, cv::Scalar::all(255)));
  std::vector<std::array<int, 4>> boxes(found.boxes.begin(), found.boxes.end());
  const std::string page_text = encode_img(make_page(boxes, 1), "png", true);

  // Warm-up: the runtime's first-run allocations, on one crop.
  components.ocr_processor->recognize({OcrCrop(cv::Mat(120, 60, CV_8UC3, cv::Scalar::all(255)))});
  const StageTimes page = run_page(processor, page_text);

  std::printf("\npage 1600 x 1131, %zu text blocks\n", boxes.size());
  std::printf("%-10s %9s %9s %9s\n", "stage", "total s", "models s", "ours s");
  for (const auto& name : page.names)
    std::printf("%-10s %9.3f %9.3f %9.3f\n", name.c_str(), page.wall.at(name),
                page.model.at(name), page.wall.at(name) - page.model.at(name));
  const double ours = page.total - page.total_model;
  std::printf("%-10s %9.3f %9.3f %9.3f\n", "page", page.total, page.total_model, ours);
  std::printf("our share of the page: %.2f %% (target at most 5 %%)\n", 100 * ours / page.total);

  // A folder: pages as PNG files, each decoded, processed and written as JPEG.
  if (folder_pages > 0) {
    const fs::path folder = fs::temp_directory_path() / ("pw-bench-folder-" + std::to_string(getpid()));
    fs::create_directories(folder);
    for (int i = 0; i < folder_pages; ++i)
      cv::imwrite((folder / ("page" + std::to_string(i) + ".png")).string(), make_page(boxes, i + 2));
    const auto start = Clock::now();
    const long long start_model = model_ns;
    for (int i = 0; i < folder_pages; ++i) {
      const fs::path file = folder / ("page" + std::to_string(i) + ".png");
      const PageResult result = processor.process_image(cv::imread(file.string()));
      std::ofstream(folder / ("page" + std::to_string(i) + "_translated.jpg"), std::ios::binary)
          << result.page_jpeg;
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    const double folder_ours = total - seconds(model_ns - start_model);
    std::printf("folder of %d pages: %.2f s, %.3f s per page, our share %.2f %%\n", folder_pages,
                total, total / folder_pages, 100 * folder_ours / total);
    fs::remove_all(folder);
  }
}
