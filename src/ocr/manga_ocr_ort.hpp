#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "ocr/image_resampler.hpp"
#include "ocr/ocr_backend.hpp"
#include "ocr/tokenizer.hpp"

namespace Ort {
struct Session;
}

namespace pw {

// models/ocr_model under the base directory.
std::filesystem::path default_ocr_model_dir();

// The files the local model needs that are not in `model_dir`.
std::vector<std::filesystem::path> missing_ocr_model_files(const std::filesystem::path& model_dir);

// The local recognition model: an image encoder and a text decoder as two
// ONNX graphs (the decoder sees the whole token prefix every step), a
// tokenizer.json, preprocessor_config.json and generation_config.json.
// Decoding is greedy. A crop that cannot be read gives an empty text; the
// page goes on. Reading keeps its data per call, so concurrent calls are safe;
// close() must not overlap them.
class MangaOcrOrtOCR : public OCRBackend {
 public:
  // Throws OCRError at "engine_init" (missing files, tokenizer, sessions) or
  // the reading error of a configuration file.
  explicit MangaOcrOrtOCR(Json settings, std::filesystem::path model_dir = default_ocr_model_dir());
  ~MangaOcrOrtOCR() override;

  std::vector<std::string> recognize(const std::vector<OcrCrop>& crops) override;
  void close() override;

  // One crop's text; throws OCRError at "process_single".
  std::string read(const OcrCrop& crop) const;
  // The encoder's input for a crop: RGB, resized, scaled and normalised,
  // channel-first (3 x height x width).
  std::vector<float> prepare(const OcrCrop& crop) const;
  // The same into `tensor`, whose storage is reused.
  void prepare(const OcrCrop& crop, std::vector<float>& tensor) const;

  int image_width() const { return width_; }
  int image_height() const { return height_; }
  ResampleFilter resample_filter() const { return filter_; }
  std::int64_t max_length() const { return max_length_; }

 private:
  std::filesystem::path model_dir_;
  Json settings_;
  int width_ = 224;
  int height_ = 224;
  ResampleFilter filter_ = ResampleFilter::bilinear;
  std::array<float, 3> mean_{0.5f, 0.5f, 0.5f};
  std::array<float, 3> std_{0.5f, 0.5f, 0.5f};
  // The normalised value of every 8-bit sample, per RGB channel.
  std::array<std::array<float, 256>, 3> normalised_{};
  std::int64_t start_token_ = 2;
  std::int64_t end_token_ = 3;
  std::int64_t max_length_ = 300;
  std::unique_ptr<Tokenizer> tokenizer_;
  std::unique_ptr<Ort::Session> encoder_;
  std::unique_ptr<Ort::Session> decoder_;
  std::string encoder_input_ = "pixel_values";
  std::string encoder_output_;
  std::string decoder_output_;
};

}  // namespace pw
