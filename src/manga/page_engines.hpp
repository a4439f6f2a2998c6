#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "detection/db_steps.hpp"
#include "detection/text_detector.hpp"
#include "ocr/ocr_processor.hpp"
#include "ocr/tesseract_ocr.hpp"

namespace pw {

// The detector and the recogniser the manga module runs. The models placed in
// models/ are used when they are there; otherwise the defaults the setup
// installs: the probability-map detector in models/default/ and Tesseract.
struct PageEngines {
  std::filesystem::path detector_model;  // the file to load
  std::string detector_name{};           // the file the detector reads (a quantized variant, say)
  bool default_detector = false;
  std::string ocr_engine{};  // an OCR engine type: the setting's, or "Tesseract"
  bool default_ocr = false;

  // {"detector": detector_name, "ocr": ocr_engine}
  Json to_json() const;
};

// Where the setup puts the default detector, under the models folder.
std::filesystem::path default_text_detector_path(const std::filesystem::path& models_dir);

// The fallback rule. Detector: models/detection/model-v8-1l.onnx (or only its
// quantized variant) when present, else the default detector when present,
// else model-v8-1l.onnx, which then fails to load as it always has. OCR: the
// engine of `ocr_settings`, except that the local model with an incomplete
// models/ocr_model/ becomes Tesseract when its data for `source_lang` is
// installed. Reads only file names; logs the choice.
PageEngines choose_page_engines(const std::filesystem::path& models_dir,
                                const std::string& source_lang, const Json& ocr_settings,
                                const std::filesystem::path& tessdata = tesseract_data_dir());

// The default detector's settings for a source language: the quarter-turned
// pass for languages written in vertical columns (Japanese, Chinese, Korean).
DbSettings default_detector_settings(const std::string& source_lang);

// Loads the chosen detector. Throws DetectionError at "model_load".
std::shared_ptr<TextDetector> make_text_detector(const PageEngines& engines,
                                                 const std::string& source_lang);

// Starts the chosen recogniser; a web-service recogniser sends through
// `request_pool` (none: a pool of its own). Throws OCRError at "engine_init".
std::shared_ptr<OCRProcessor> make_ocr_processor(const PageEngines& engines,
                                                 const std::filesystem::path& models_dir,
                                                 const std::string& source_lang,
                                                 const Json& ocr_settings,
                                                 RequestPool* request_pool = nullptr);

}  // namespace pw
