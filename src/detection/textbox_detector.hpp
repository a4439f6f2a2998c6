#pragma once

#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <variant>

#include "detection/detection_steps.hpp"
#include "detection/text_detector.hpp"
#include "page_common/image_codec.hpp"
#include "page_common/settings.hpp"

namespace pw {

// models/detection/model-v8-1l.onnx under the base directory.
std::filesystem::path default_detector_model_path();

// The quantized sibling of a model file: every ".onnx" in the file name
// becomes ".quant.onnx" (folder names are left alone).
std::filesystem::path quantized_model_path(const std::filesystem::path& model_path);

// Finds text areas on a manga page with a single-class ONNX detector (output
// 1 x 5 x N: centre x, centre y, width, height, score per candidate) and
// returns them in right-to-left reading order.
//
// Thread safety: `detect` changes nothing and may run concurrently; `unload`
// must not overlap a running `detect`.
class TextboxDetector : public TextDetector {
 public:
  // Loads the model, preferring its quantized sibling when that file exists.
  // Providers: CUDA when the runtime lists it and it can start, then CPU.
  // `in_lang` is the older name of `source_lang`, used only without it.
  // `settings` is a test seam; the product runs with config::detection.
  // Throws DetectionError at step "model_load".
  explicit TextboxDetector(std::optional<std::string> source_lang = std::nullopt,
                           std::optional<std::filesystem::path> model_path = std::nullopt,
                           std::optional<std::string> in_lang = std::nullopt,
                           const config::DetectionConfig& settings = config::detection);
  ~TextboxDetector() override;
  TextboxDetector(const TextboxDetector&) = delete;
  TextboxDetector& operator=(const TextboxDetector&) = delete;

  // Boxes of one page. Throws DetectionError at step "inference" for any
  // failure, an unloaded detector included.
  DetectionResult detect(const PageImage& page) const override;
  DetectionResult do_textbox_detection(const PageImage& page) const { return detect(page); }

  // Drops the session and lets the runtime free the model. There is no reload.
  void unload();
  void close() override { unload(); }

  bool loaded() const { return runtime_ != nullptr; }
  // The file actually loaded (the quantized one when it was found).
  const std::filesystem::path& model_path() const { return model_path_; }
  const std::optional<std::string>& source_lang() const { return source_lang_; }

 private:
  struct Runtime;

  config::DetectionConfig settings_;
  std::optional<std::string> source_lang_;
  std::filesystem::path model_path_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace pw
