#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pw {

// A request that never got an HTTP answer (no network, refused, timed out);
// the message is libcurl's own text.
class HttpTransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  std::string user_agent;
};

// A blocking HTTP client over libcurl that reuses its connection between
// requests. Not thread-safe: one per caller.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponse get(const std::string& url);
  // POSTs `body` with these header lines ("Name: value"); redirects are not followed.
  HttpResponse post(const std::string& url, const std::vector<std::string>& headers,
                    const std::string& body);

  // `base` followed by "?name=value&..." with every name and value URL-encoded.
  static std::string with_query(const std::string& base,
                                const std::vector<std::pair<std::string, std::string>>& query);

 private:
  HttpResponse perform(const std::string& url);

  void* curl_;
  HttpClientOptions options_;
};

}  // namespace pw
