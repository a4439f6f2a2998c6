// Text box detector around the network: the input blob of a 1600 x 1131 page
// and the post-processing of an 8400-candidate table (2400 above the
// threshold in 24 clusters), each the median of repeated runs; then a whole
// `detect` with the tiny test model for scale.
//
//   build/detector_bench [runs]   (default 101)

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "detection/textbox_detector.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The macro must expand to a string literal, as it is joined to the file name at compile time. The
// bare session and the detector both load this model.
const char* const kModel = PW_TEST_MODELS_DIR "/detector-bench.onnx";

// Median wall time of `fn` in milliseconds.
template <class Fn>
double median_ms(int runs, Fn&& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // Only the middle element has to be in place, so no full sort is needed. 101 runs give index 50,
  // the true median; 20 runs give index 10, the upper of the two middle times. `runs` must be at
  // least 1.
  std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
  return times[runs / 2];
}

// The model's candidate table, read with a bare session.
std::vector<float> candidate_table(std::size_t& candidates) {
  // The environment is declared before the session because it has to outlive it.
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "detector_bench");
  Ort::Session session(env, kModel, Ort::SessionOptions{});
  std::vector<float> input(3 * 640 * 640, 0.f);
  const std::array<int64_t, 4> shape{1, 3, 640, 640};
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // The tensor borrows the memory of `input` without copying it, so the vector must stay alive and
  // unresized until Run returns.
  Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(),
                                                      shape.data(), shape.size());
  Ort::AllocatorWithDefaultOptions allocator;
  // The allocated name is freed at the end of this statement; the string keeps a copy for the
  // pointer passed to Run.
  const std::string input_name = session.GetInputNameAllocated(0, allocator).get();
  const std::string output_name = session.GetOutputNameAllocated(0, allocator).get();
  const char* input_names[] = {input_name.c_str()};
  const char* output_names[] = {output_name.c_str()};
  auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1, output_names, 1);
  candidates = static_cast<std::size_t>(outputs[0].GetTensorTypeAndShapeInfo().GetShape()[2]);
  const float* data = outputs[0].GetTensorData<float>();
  // Copied out because `outputs` frees its buffer on return. The table is five rows of
  // `candidates` values each.
  return std::vector<float>(data, data + 5 * candidates);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, which keeps the median's index valid.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 101;
  cv::Mat page(1131, 1600, CV_8UC3);
  // The upper bound is exclusive, so 256 lets bytes reach 255.
  cv::randu(page, cv::Scalar::all(0), cv::Scalar::all(256));

  const double blob_ms = median_ms(runs, [&] {
    const std::vector<float> blob = pw::make_input_blob(page, 640);
    if (blob.empty()) std::abort();
  });

  std::size_t candidates = 0;
  const std::vector<float> table = candidate_table(candidates);
  // Scores are the fifth row: with 8400 candidates, indices 33600 to 41999. This count is only
  // printed; post-processing takes its settings from the configuration.
  const auto above = std::count_if(table.begin() + 4 * candidates, table.end(),
                                   [](float score) { return score >= 0.5f; });
  std::size_t boxes = 0;
  const double post_ms = median_ms(runs, [&] {
    boxes = pw::postprocess_candidates(table.data(), candidates, page.size(), pw::config::detection)
                .boxes.size();
  });

  // With no buffer, writes to cout are dropped until the saved one is put back.
  std::streambuf* saved = std::cout.rdbuf(nullptr);  // the detector's console lines
  pw::TextboxDetector detector(std::nullopt, std::filesystem::path(kModel));
  std::cout.rdbuf(saved);
  std::cout.clear();
  const double detect_ms = median_ms(std::max(1, runs / 5), [&] { detector.detect(page); });

  std::printf("page 1600 x 1131, input 640 x 640, median of %d runs\n", runs);
  std::printf("preprocessing (blob):   %8.3f ms\n", blob_ms);
  std::printf("post-processing:        %8.3f ms  (%zu candidates, %ld above 0.5, %zu boxes)\n",
              post_ms, candidates, static_cast<long>(above), boxes);
  std::printf("whole detect (tiny model, median of %d): %8.3f ms\n", std::max(1, runs / 5),
              detect_ms);
}
