/*
 * Sends one HTTP request through a fresh libcurl handle and gathers status, headers and body into
 * a reply. While the transfer runs, libcurl calls the two callbacks, which write straight into
 * that reply. Transport failures throw, whereas an HTTP error status such as 500 is returned like
 * any other.
 */
#include "support/http_test_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <stdexcept>

namespace pw::test {

namespace {

// May run several times per reply, so it appends; returning less than it was given would make
// libcurl abort the transfer.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t write_header(char* data, size_t size, size_t count, void* user) {
  // Receives one header line per call. The status line and the closing blank line have no colon
  // and are skipped; a repeated name keeps its last value.
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  return size * count;
}

}  // namespace

HttpReply http_request(const std::string& method, const std::string& url,
                       const std::vector<std::string>& headers, const std::string* body) {
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  HttpReply reply;
  curl_slist* header_list = nullptr;
  for (const auto& header : headers) header_list = curl_slist_append(header_list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "OPTIONS") curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
  if (body) {
    // libcurl does not copy these bytes, so `body` must outlive the transfer. The explicit size
    // lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    // A name without a value removes the header, so no upload waits for "100 Continue".
    header_list = curl_slist_append(header_list, "Expect:");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  CURLcode result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(header_list);
  curl_easy_cleanup(curl);
  // Thrown only after the list and the handle are released, so a failure leaks neither.
  if (result != CURLE_OK) throw std::runtime_error(curl_easy_strerror(result));
  return reply;
}

}  // namespace pw::test
