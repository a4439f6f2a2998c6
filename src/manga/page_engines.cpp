/*
 * Decides which text detector and OCR engine run for a source language, then builds them.
 * choose_page_engines looks at which model files exist and records the outcome in a PageEngines
 * value; make_text_detector and make_ocr_processor later act on that value, so what was logged and
 * reported is also what gets built. The choice has to come first, since both builders rely on its
 * fields.
 */
#include "manga/page_engines.hpp"

#include "core/language_codes.hpp"
#include "detection/db_text_detector.hpp"
#include "detection/textbox_detector.hpp"
#include "ocr/manga_ocr_ort.hpp"
#include "page_common/settings.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// The error code makes an unreadable path count as absent instead of throwing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

Json PageEngines::to_json() const {
  return Json{{"detector", detector_name}, {"ocr", ocr_engine}};
}

fs::path default_text_detector_path(const fs::path& models_dir) {
  return models_dir / "default" / "ch_PP-OCRv4_det_infer.onnx";
}

PageEngines choose_page_engines(const fs::path& models_dir, const std::string& source_lang,
                                const Json& ocr_settings, const fs::path& tessdata) {
  PageEngines engines;
  const fs::path configured = models_dir / "detection" / "model-v8-1l.onnx";
  const fs::path fallback = default_text_detector_path(models_dir);
  // Tried in order of preference. default_detector is set only for the fallback file, and it later
  // decides which detector class is built for the model.
  if (is_file(configured)) {
    engines.detector_model = configured;
  } else if (is_file(quantized_model_path(configured))) {
    engines.detector_model = quantized_model_path(configured);
  } else if (is_file(fallback)) {
    engines.detector_model = fallback;
    engines.default_detector = true;
  } else {
    // With no model found, the configured path is kept, so that loading fails on the file the user
    // is expected to supply.
    engines.detector_model = configured;
  }
  // The configured detector loads its quantized variant when there is one.
  const fs::path quantized = quantized_model_path(engines.detector_model);
  // When both the configured model and its quantized variant exist, detector_model stays the
  // configured file while the name reported is the variant's. The default detector is reported
  // under its own file name.
  engines.detector_name =
      (!engines.default_detector && is_file(quantized) ? quantized : engines.detector_model)
          .filename()
          .string();

  engines.ocr_engine = json_value<std::string>(ocr_settings, "engine_type", "MangaOcrOrt");
  // All three conditions must hold: another engine in the settings is left alone, and if Tesseract
  // lacks data for the language, the incomplete local model stays chosen.
  if (engines.ocr_engine == "MangaOcrOrt" &&
      !missing_ocr_model_files(models_dir / "ocr_model").empty() &&
      missing_tesseract_data(source_lang, tessdata).empty()) {
    engines.ocr_engine = "Tesseract";
    engines.default_ocr = true;
  }

  config::log_print("Text detector: " + (engines.default_detector
                                             ? "the default detector " + fallback.string() + " (" +
                                                   configured.string() + " is missing)"
                                             : engines.detector_model.string()));
  config::log_print(
      "OCR engine: " + engines.ocr_engine +
      (engines.default_ocr
           ? " (the local model in " + (models_dir / "ocr_model").string() + " is incomplete)"
           : ""));
  return engines;
}

DbSettings default_detector_settings(const std::string& source_lang) {
  const std::string code = normalize_language_code(source_lang, "ja");
  DbSettings settings;
  // The dash in "zh-" admits regional codes such as "zh-tw" without matching other codes that
  // merely begin with "zh". A code such as "en" turns the pass off.
  settings.quarter_turn_pass =
      code == "ja" || code == "ko" || code == "zh" || code.starts_with("zh-");
  return settings;
}

std::shared_ptr<TextDetector> make_text_detector(const PageEngines& engines,
                                                 const std::string& source_lang) {
  if (engines.default_detector)
    return std::make_shared<DbTextDetector>(engines.detector_model,
                                            default_detector_settings(source_lang));
  return std::make_shared<TextboxDetector>(source_lang, engines.detector_model);
}

std::shared_ptr<OCRProcessor> make_ocr_processor(const PageEngines& engines,
                                                 const fs::path& models_dir,
                                                 const std::string& source_lang,
                                                 const Json& ocr_settings,
                                                 RequestPool* request_pool) {
  // Works on a copy, so the caller's settings keep their engine while the processor gets the
  // chosen one, which may be the Tesseract fallback.
  Json settings = ocr_settings;
  settings["engine_type"] = engines.ocr_engine;
  return std::make_shared<OCRProcessor>(source_lang, std::nullopt,
                                        OCRProcessorOptions{.settings = settings,
                                                            .model_dir = models_dir / "ocr_model",
                                                            .request_pool = request_pool});
}

}  // namespace pw
