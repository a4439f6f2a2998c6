#pragma once

#include <string>
#include <vector>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "ocr/ocr_backend.hpp"

namespace pw {

// Reads crops through an OCR server that the user runs: all crops of a page
// go in one POST {"images": [base64, ...]}, and the reply holds either
// "results" (one text per image) or "text". Never throws: any failure gives
// one empty text per crop.
//
// Settings read: ocr_server_url (the loopback default below when the map has
// no such entry; an empty URL makes every call fail), ocr_server_timeout
// (30 s, plus 5 s per crop), max_workers (kept only) and
// ocr_image_max_dimension (1024, read on each call).
class LocalServerOCR : public OCRBackend {
 public:
  static constexpr const char* DEFAULT_URL = "http://127.0.0.1:3500/ocr";

  explicit LocalServerOCR(Json settings);

  // The server's texts as it sends them: their count is not corrected.
  std::vector<std::string> recognize(const std::vector<OcrCrop>& crops) override;

  // Seconds allowed for a request carrying `count` crops.
  double timeout_for(std::size_t count) const {
    return timeout_ + 5.0 * static_cast<double>(count);
  }
  const std::string& server_url() const { return server_url_; }
  int max_workers() const { return max_workers_; }

 private:
  std::vector<std::string> send(const std::vector<std::string>& images);

  Json settings_;
  std::string server_url_;
  double timeout_;
  int max_workers_;
  HttpClientPool connections_;
};

// The texts of a parsed reply to a request carrying `images` crops: its
// "results" (each a text, null as empty, anything else in JSON form), or its
// one "text". Throws std::runtime_error for a reply of another shape.
std::vector<std::string> ocr_server_texts(const Json& reply, std::size_t images);

}  // namespace pw
