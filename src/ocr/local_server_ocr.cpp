/*
 * Posts all crops of a call to an OCR server in one JSON request and turns the reply into texts.
 * recognize prepares the images and calls send, which does the HTTP exchange and passes the parsed
 * reply to ocr_server_texts. A request that yields no usable JSON is raised as RequestFailure, so
 * that it is logged apart from a reply of the wrong shape; either way the caller gets one empty
 * text per crop.
 */
#include "ocr/local_server_ocr.hpp"

#include "ocr/api_images.hpp"
#include "page_common/settings.hpp"

namespace pw {

namespace {

// Null is handled before dump, which would give the word "null". A number such as 12 becomes "12",
// and the replace handler keeps dump from throwing on invalid UTF-8.
std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A failure to get a usable reply at all, as opposed to a reply of the wrong shape.
class RequestFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

LocalServerOCR::LocalServerOCR(Json settings)
    : settings_(std::move(settings)),
      server_url_(settings_.contains("ocr_server_url")
                      ? json_value<std::string>(settings_, "ocr_server_url", "")
                      : DEFAULT_URL),
      timeout_(json_value<double>(settings_, "ocr_server_timeout", 30)),
      max_workers_(json_value<int>(settings_, "max_workers", 2)) {
  config::log_print("OCR Processor initialized with Local Server: " + server_url_);
}

std::vector<std::string> LocalServerOCR::recognize(const std::vector<OcrCrop>& crops) {
  if (crops.empty()) {
    config::log_print("No images provided for OCR.");
    return {};
  }
  const std::string total = std::to_string(crops.size());
  config::log_print("Starting OCR for " + total + " images using Local Server (Batch Mode)...");
  try {
    const auto images =
        optimize_crops_for_api(crops, json_value<int>(settings_, "ocr_image_max_dimension", 1024));
    return send(images);
  } catch (const RequestFailure& e) {
    config::log_print(std::string("OCR Server batch request failed: ") + e.what());
  } catch (const std::exception& e) {
    config::log_print(std::string("Error processing batch: ") + e.what());
  }
  return std::vector<std::string>(crops.size());
}

std::vector<std::string> LocalServerOCR::send(const std::vector<std::string>& images) {
  Json data;
  try {
    // With the default 30 s, three crops give 45 s, so 45000 ms. The post below gets at least 1 ms
    // even when the settings make this zero or negative.
    const auto timeout =
        std::chrono::milliseconds(static_cast<long long>(timeout_for(images.size()) * 1000.0));
    const HttpResponse response = connections_.acquire()->post(
        server_url_, {"Content-Type: application/json"}, dump_message(Json{{"images", images}}),
        std::max(timeout, std::chrono::milliseconds(1)));
    // Thrown inside the try, so an HTTP error status also leaves as RequestFailure.
    if (response.status >= 400)
      throw std::runtime_error("HTTP error " + std::to_string(response.status) +
                               " for url: " + server_url_);
    data = Json::parse(response.body);
  } catch (const std::exception& e) {
    throw RequestFailure(e.what());
  }
  // Outside the try on purpose of type: a shape error stays a plain runtime_error and reaches the
  // second handler in recognize.
  return ocr_server_texts(data, images.size());
}

std::vector<std::string> ocr_server_texts(const Json& reply, std::size_t images) {
  const std::string total = std::to_string(images);
  if (reply.is_object() && reply.contains("results") && reply["results"].is_array()) {
    const Json& results = reply["results"];
    const std::string count = std::to_string(results.size());
    // A differing count is only logged; the texts are returned as they came.
    if (results.size() != images)
      config::log_print("Warning: Received " + count + " results for " + total + " images.");
    config::log_print("OCR finished. Processed " + count + "/" + total + " images.");
    std::vector<std::string> texts;
    for (const Json& result : results) texts.push_back(text_of(result));
    return texts;
  }
  if (reply.is_object() && reply.contains("text")) return {text_of(reply["text"])};
  throw std::runtime_error("Unexpected response format: " +
                           reply.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace pw
