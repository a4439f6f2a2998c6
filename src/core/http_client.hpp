#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/error_codes.hpp"

namespace pw {

// A request that never got an HTTP answer (no network, refused, timed out);
// the message is libcurl's own text.
class HttpTransportError : public CodedError {
 public:
  explicit HttpTransportError(const std::string& text)
      : CodedError(ErrorCode::engine_unreachable, text) {}
};

// The transport error of a request that ran out of time.
class HttpTimeoutError : public HttpTransportError {
 public:
  using HttpTransportError::HttpTransportError;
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
  // The same with `timeout` as both the connect and the total time limit of this request.
  HttpResponse post(const std::string& url, const std::vector<std::string>& headers,
                    const std::string& body, std::chrono::milliseconds timeout);

  // `base` followed by "?name=value&..." with every name and value URL-encoded.
  static std::string with_query(const std::string& base,
                                const std::vector<std::pair<std::string, std::string>>& query);

 private:
  HttpResponse perform(const std::string& url, std::chrono::milliseconds connect_timeout,
                       std::chrono::milliseconds total_timeout);
  HttpResponse post_with(const std::string& url, const std::vector<std::string>& headers,
                         const std::string& body, std::chrono::milliseconds connect_timeout,
                         std::chrono::milliseconds total_timeout);

  void* curl_;
  HttpClientOptions options_;
};

// HttpClients shared by several threads: each thread leases one for a
// request, so no connection is used by two threads at once, and returns it
// for reuse with its open connection. Thread-safe.
class HttpClientPool {
 public:
  explicit HttpClientPool(HttpClientOptions options = {}, std::size_t max_idle = 8);
  HttpClientPool(const HttpClientPool&) = delete;
  HttpClientPool& operator=(const HttpClientPool&) = delete;

  class Lease {
   public:
    Lease(HttpClientPool* pool, std::unique_ptr<HttpClient> client)
        : pool_(pool), client_(std::move(client)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    HttpClient& operator*() const { return *client_; }
    HttpClient* operator->() const { return client_.get(); }

   private:
    HttpClientPool* pool_;
    std::unique_ptr<HttpClient> client_;
  };

  // An idle client, or a new one when none is idle.
  Lease acquire();
  // Drops the idle clients and their connections; clients leased out are
  // dropped when they come back. Requests after this still work, each on a
  // client of its own. May be called again.
  void close();

 private:
  HttpClientOptions options_;
  std::size_t max_idle_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<HttpClient>> idle_;
  bool closed_ = false;
};

}  // namespace pw
