#pragma once

#include <filesystem>
#include <memory>

#include "detection/db_steps.hpp"
#include "detection/text_detector.hpp"

namespace pw {

// Finds text blocks with a probability-map network (input 1 x 3 x H x W with
// H and W multiples of 32, output 1 x 1 x H x W text probabilities): the
// lines it marks are grouped into blocks and returned in the same reading
// order as the single-class detector's. Runs on the CPU.
//
// Thread safety: `detect` changes nothing and may run concurrently; `close`
// must not overlap a running `detect`.
class DbTextDetector : public TextDetector {
 public:
  // Throws DetectionError at step "model_load".
  explicit DbTextDetector(std::filesystem::path model_path, DbSettings settings = {});
  ~DbTextDetector() override;
  DbTextDetector(const DbTextDetector&) = delete;
  DbTextDetector& operator=(const DbTextDetector&) = delete;

  DetectionResult detect(const PageImage& page) const override;
  void close() override;

  bool loaded() const { return runtime_ != nullptr; }
  const std::filesystem::path& model_path() const { return model_path_; }
  const DbSettings& settings() const { return settings_; }

 private:
  struct Runtime;
  // One pass of the network: the lines of `image` in its own pixels.
  std::vector<ScoredBox> lines_of(const cv::Mat& image) const;

  std::filesystem::path model_path_;
  DbSettings settings_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace pw
