/*
 * Runs a text detection model through ONNX Runtime and returns the text blocks of a page. The
 * constructor loads the model and sets runtime_, which detect needs until close() drops it. detect
 * calls lines_of once, or twice with the quarter turn, and hands all the lines to db_blocks
 * together. Each lines_of call is one pass: blob, inference, shape check, then db_page_lines.
 * Standard exceptions from loading or detection leave as DetectionError.
 */
#include "detection/db_text_detector.hpp"

#include <onnxruntime_cxx_api.h>

#include <array>
#include <opencv2/core.hpp>
#include <stdexcept>

#include "page_common/errors.hpp"
#include "page_common/settings.hpp"

namespace pw {

// Members are destroyed in reverse order, so the session goes before the environment it was
// created in; keep `env` first.
struct DbTextDetector::Runtime {
  Ort::Env env{ORT_LOGGING_LEVEL_WARNING, "DbTextDetector"};
  Ort::Session session{nullptr};
  std::string input_name;
  std::string output_name;
};

DbTextDetector::DbTextDetector(std::filesystem::path model_path, DbSettings settings)
    : model_path_(std::move(model_path)), settings_(settings) {
  // With an error code the check does not throw, so a path that cannot be examined is reported
  // like a missing file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model_path_, ec))
    throw DetectionError("Text detector model not found at '" + model_path_.string() + "'.",
                         "model_load", Json{{"model_path", model_path_.string()}});
  try {
    // Built in a local and moved into runtime_ only when complete, so a failed load leaves no
    // half-filled state.
    auto runtime = std::make_unique<Runtime>();
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.SetIntraOpNumThreads(config::detection.intra_op_num_threads);
    options.SetInterOpNumThreads(config::detection.inter_op_num_threads);
    config::log_print("Loading text detector model from: " + model_path_.string());
    runtime->session = Ort::Session(runtime->env, model_path_.c_str(), options);
    if (runtime->session.GetInputCount() != 1 || runtime->session.GetOutputCount() == 0)
      throw std::runtime_error("the model does not have one input and an output");
    Ort::AllocatorWithDefaultOptions allocator;
    // The allocated name is freed at the end of the statement, so its text is copied into a
    // string.
    runtime->input_name = runtime->session.GetInputNameAllocated(0, allocator).get();
    runtime->output_name = runtime->session.GetOutputNameAllocated(0, allocator).get();
    runtime_ = std::move(runtime);
  } catch (const std::exception& e) {
    throw DetectionError(
        "Failed to load text detector model from " + model_path_.string() + ": " + e.what(),
        "model_load", Json{{"model_path", model_path_.string()}});
  }
  config::log_print("DbTextDetector initialized.");
}

DbTextDetector::~DbTextDetector() = default;

void DbTextDetector::close() {
  runtime_.reset();
}

std::vector<ScoredBox> DbTextDetector::lines_of(const cv::Mat& image) const {
  const cv::Size input = db_input_size(image.size(), settings_.limit_side_len);
  std::vector<float> blob = make_db_blob(image, input);
  const std::array<int64_t, 4> shape{1, 3, input.height, input.width};
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // The tensor uses the memory of `blob` without copying it, so `blob` must outlive the Run call.
  Ort::Value tensor =
      Ort::Value::CreateTensor<float>(memory, blob.data(), blob.size(), shape.data(), shape.size());
  const char* input_names[] = {runtime_->input_name.c_str()};
  const char* output_names[] = {runtime_->output_name.c_str()};
  auto outputs =
      runtime_->session.Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1, output_names, 1);

  const Ort::TensorTypeAndShapeInfo info = outputs.at(0).GetTensorTypeAndShapeInfo();
  const std::vector<int64_t> dims = info.GetShape();
  // The output is read below as input.height x input.width floats, so any other type or shape has
  // to be refused first.
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims.size() != 4 ||
      dims[0] != 1 || dims[1] != 1 || dims[2] != input.height || dims[3] != input.width)
    throw std::runtime_error("the model output is not a 1 x 1 x H x W float map");
  // Wraps the output without a copy and is valid only while `outputs` lives.
  const cv::Mat probability(input.height, input.width, CV_32FC1,
                            const_cast<float*>(outputs[0].GetTensorData<float>()));
  return db_page_lines(probability, image.size(), settings_);
}

DetectionResult DbTextDetector::detect(const PageImage& page) const {
  try {
    if (!runtime_) throw std::logic_error("the detector has been closed");
    const cv::Mat image = bgr_page(page);
    std::vector<ScoredBox> lines = lines_of(image);
    if (settings_.quarter_turn_pass) {
      cv::Mat turned;
      cv::rotate(image, turned, cv::ROTATE_90_CLOCKWISE);
      // A point (x, y) of the page is (height - y, x) on the turned page.
      const float height = static_cast<float>(image.rows);
      for (const ScoredBox& line : lines_of(turned)) {
        const cv::Rect2f& r = line.box;
        // Undoes the turn: on a page 1000 high, a turned box at (100, 50), 300 wide and 20 high,
        // becomes one at (50, 1000 - 400 = 600), 20 wide and 300 high.
        lines.push_back({cv::Rect2f(r.y, height - (r.x + r.width), r.height, r.width), line.score});
      }
    }
    // A line found in both passes gives two overlapping boxes, which grouping can join into one
    // block.
    return db_blocks(lines, settings_);
  } catch (const DetectionError&) {
    // Passed on unchanged, which keeps its own stage and details.
    throw;
  } catch (const std::exception& e) {
    throw DetectionError(std::string("Error in text detection: ") + e.what(), "inference",
                         Json{{"traceback", describe_exception(e)}});
  }
}

}  // namespace pw
