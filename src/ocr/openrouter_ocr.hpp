#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"
#include "ocr/ocr_backend.hpp"
#include "openrouter/openrouter_processor.hpp"

namespace pw {

// Reads crops with a vision model on OpenRouter. Several crops go out in
// chunk requests that ask for a JSON array of texts; a chunk whose reply
// stays unusable is redone one crop per request on the shared pool, where a
// failed crop becomes an "ERROR: " text.
//
// Settings read (besides OpenRouterProcessor's): ocr_image_max_dimension
// (1024), request_timeout (30 s), temperature, top_p and frequency_penalty
// (sent only when present), batch_processing_enabled (on), batch_chunk_size
// (20), batch_max_retries (2), batch_timeout_per_image (2 s) and
// batch_fallback_on_parse_error (on).
//
// The settings are read once; recognize may run on several threads at once.
class OpenRouterOCR : public OpenRouterProcessor, public OCRBackend {
 public:
  // Throws OCRError at "engine_init" when the settings hold no key. `sleep`
  // stands in for the waits between attempts.
  explicit OpenRouterOCR(Json settings, SleepFunction sleep = {}, RequestPool* pool = nullptr);

  // One text per crop, in crop order. Throws OCRError.
  std::vector<std::string> recognize(const std::vector<OcrCrop>& crops) override;
  void close() override { OpenRouterProcessor::close(); }

  // One request per crop, in parallel on the shared pool.
  std::vector<std::string> process_batch(const std::vector<OcrCrop>& crops);
  // The text of one crop, read with a request of its own.
  std::string process_single(const OcrCrop& crop);

  std::size_t chunk_size() const { return chunk_size_; }

 private:
  [[noreturn]] void raise_error(const std::string& message, const std::string& step,
                                Json details) const override;
  std::vector<std::string> recognize_in_chunks(const std::vector<OcrCrop>& crops);
  std::vector<std::string> process_chunk(const std::vector<std::string>& images,
                                         std::size_t number);
  ChatRequest request(double timeout_seconds, int max_tokens) const;

  int max_dimension_;
  double request_timeout_;
  std::optional<double> temperature_;
  std::optional<double> top_p_;
  std::optional<double> frequency_penalty_;
  bool batching_;
  std::size_t chunk_size_;
  int chunk_attempts_;
  double timeout_per_image_;
  bool fallback_;
};

// The texts in a reply to a chunk of `expected` crops: a JSON array (code
// fences allowed), {"results": [...]}, or an object keyed by position; else
// the reply split on "|||", "\n---\n" or blank lines. "-" stands for no text.
// Pads with empty texts or drops the surplus to give `expected` texts. Throws
// when a result is not text.
std::vector<std::string> parse_chunk_reply(const std::string& reply, std::size_t expected);

}  // namespace pw
