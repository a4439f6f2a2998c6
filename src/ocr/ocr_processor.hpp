#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "ocr/ocr_backend.hpp"
#include "openrouter/request_pool.hpp"

namespace pw {

struct OCRProcessorOptions {
  // The OCR settings as a map; the `ocr` record's when absent.
  std::optional<Json> settings = std::nullopt;
  // The local model's folder; models/ocr_model under the base directory when absent.
  std::optional<std::filesystem::path> model_dir = std::nullopt;
  // The request pool a web-service backend shares with other processors.
  RequestPool* request_pool = nullptr;
  // Builds the backend from the settings instead of the choice by `engine_type`.
  std::function<std::unique_ptr<OCRBackend>(const Json& settings)> make_backend = nullptr;
};

// Reads the text of crops through the backend the OCR settings name
// (`engine_type`), and blanks results that are implausibly long.
class OCRProcessor {
 public:
  // Throws OCRError at "engine_init" when the backend cannot be built.
  explicit OCRProcessor(std::optional<std::string> source_lang = std::nullopt,
                        std::optional<std::string> in_lang = std::nullopt,
                        OCRProcessorOptions options = {});
  ~OCRProcessor();

  // One text per crop (the OCR server backend returns what its server sends).
  // Throws OCRError: the backend's own, or one at "process".
  std::vector<std::string> recognize(const std::vector<OcrCrop>& crops);
  std::vector<std::string> do_OCR(const std::vector<OcrCrop>& crops) { return recognize(crops); }
  // Closes and drops the backend; may be called again.
  void close();

  const std::optional<std::string>& source_lang() const { return source_lang_; }
  const Json& settings() const { return settings_; }
  OCRBackend* backend() const { return backend_.get(); }

 private:
  std::optional<std::string> source_lang_;
  Json settings_;
  std::unique_ptr<OCRBackend> backend_;
};

}  // namespace pw
