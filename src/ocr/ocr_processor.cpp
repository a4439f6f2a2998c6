/*
 * Chooses an OCR backend from the settings, runs it on the crops and blanks overlong texts. The
 * constructor fixes the language and the settings first, because building the backend uses both.
 * recognize delegates to the backend and then filters its texts in place, and close drops the
 * backend, after which a recognize call with crops throws OCRError.
 */
#include "ocr/ocr_processor.hpp"

#include "core/text.hpp"
#include "ocr/local_server_ocr.hpp"
#include "ocr/manga_ocr_ort.hpp"
#include "ocr/openrouter_ocr.hpp"
#include "ocr/tesseract_ocr.hpp"
#include "page_common/errors.hpp"
#include "page_common/settings.hpp"

namespace pw {

namespace {

// Only the Tesseract branch uses the language. An unknown name throws here and is wrapped by the
// constructor.
std::unique_ptr<OCRBackend> make_backend(const Json& settings, const OCRProcessorOptions& options,
                                         const std::optional<std::string>& source_lang) {
  const std::string engine = json_value<std::string>(settings, "engine_type", "MangaOcrOrt");
  if (engine == "MangaOcrOrt")
    return std::make_unique<MangaOcrOrtOCR>(settings,
                                            options.model_dir.value_or(default_ocr_model_dir()));
  if (engine == "OpenRouter")
    return std::make_unique<OpenRouterOCR>(settings, SleepFunction{}, options.request_pool);
  if (engine == "OCRServer") return std::make_unique<LocalServerOCR>(settings);
  if (engine == "Tesseract") return std::make_unique<TesseractOCR>(source_lang);
  throw OCRError("Unknown OCR engine type: " + engine);
}

}  // namespace

// in_lang counts only when source_lang is absent; an empty source_lang still wins, as it holds a
// value.
OCRProcessor::OCRProcessor(std::optional<std::string> source_lang,
                           std::optional<std::string> in_lang, OCRProcessorOptions options)
    : source_lang_(source_lang ? std::move(source_lang) : std::move(in_lang)),
      settings_(options.settings.value_or(config::ocr.to_dict())) {
  try {
    backend_ = options.make_backend ? options.make_backend(settings_)
                                    : make_backend(settings_, options, source_lang_);
  } catch (const std::exception& e) {
    // An OCRError from a backend is wrapped too, so callers see the step "engine_init" with the
    // original message inside.
    throw OCRError(std::string("Failed to initialize OCR backend: ") + e.what(), "engine_init",
                   Json{{"error", e.what()}});
  }
}

OCRProcessor::~OCRProcessor() = default;

std::vector<std::string> OCRProcessor::recognize(const std::vector<OcrCrop>& crops) {
  if (crops.empty()) {
    config::log_print("No crops provided for OCR.");
    return {};
  }
  try {
    if (!backend_) throw std::runtime_error("the OCR backend is closed");
    std::vector<std::string> texts = backend_->recognize(crops);
    if (json_value<bool>(settings_, "filter_long_text", true)) {
      const auto limit = json_value<long long>(settings_, "max_text_length", 500);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        // Length is counted in code points, not bytes, so Japanese text is not penalised for its
        // longer UTF-8 form. At the default limit, 500 is kept and 501 is blanked.
        const auto length = static_cast<long long>(count_code_points(texts[i]));
        if (length <= limit) continue;
        config::log_print("  [Filter] Box " + std::to_string(i) + ": Text too long (" +
                          std::to_string(length) +
                          " chars), filtered out (max: " + std::to_string(limit) + ")");
        // Cleared, not erased, so the later texts keep their positions.
        texts[i].clear();
      }
    }
    return texts;
  } catch (const OCRError&) {
    throw;
  } catch (const std::exception& e) {
    throw OCRError(std::string("Unexpected error during OCR processing: ") + e.what(), "process",
                   Json{{"error", e.what()}});
  }
}

void OCRProcessor::close() {
  // Makes a second call do nothing.
  if (!backend_) return;
  backend_->close();
  backend_.reset();
}

}  // namespace pw
