#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/http_client.hpp"
#include "core/json.hpp"

namespace pw {

// Waits between attempts; tests pass one that only records the wait.
using SleepFunction = std::function<void(std::chrono::milliseconds)>;

// An API key with this value counts as not configured.
inline constexpr const char* OPENROUTER_PLACEHOLDER_KEY = "YOUR_OPENROUTER_API_KEY_HERE";
inline constexpr const char* OPENROUTER_DEFAULT_BASE_URL = "https://openrouter.ai";
inline constexpr const char* OPENROUTER_CHAT_PATH = "/api/v1/chat/completions";

// The service answered with an HTTP error status.
class OpenRouterHttpError : public std::runtime_error {
 public:
  OpenRouterHttpError(long status, const std::string& url);
  long status() const { return status_; }

 private:
  long status_;
};

// The reply never had the expected shape; cause() tells what the last attempt saw.
class OpenRouterResponseError : public std::runtime_error {
 public:
  explicit OpenRouterResponseError(std::string cause);
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

struct ChatRequest {
  int max_tokens = 1024;
  std::optional<double> temperature = std::nullopt;
  std::optional<double> top_p = std::nullopt;
  std::optional<double> frequency_penalty = std::nullopt;
  double timeout_seconds = 60;  // connect and whole request
  int max_retries = 2;          // attempts, in fact
};

// One chat-completion call to OpenRouter with retries. Safe to use from
// several threads at once: each request leases its own connection from the
// client's pool.
class OpenRouterClient {
 public:
  // An empty key or the placeholder means "no key": nothing will be sent.
  // `base_url` is scheme and host (and port); the chat path is appended.
  // `sleep` waits between attempts (a real sleep when empty).
  OpenRouterClient(std::optional<std::string> api_key, std::string model,
                   std::string referer = "http://localhost", std::string title = "Pagewright",
                   std::optional<std::string> provider = std::nullopt,
                   std::string base_url = OPENROUTER_DEFAULT_BASE_URL, SleepFunction sleep = {});
  ~OpenRouterClient();
  OpenRouterClient(const OpenRouterClient&) = delete;
  OpenRouterClient& operator=(const OpenRouterClient&) = delete;

  // The `content` of the first choice's message, as the service sent it
  // (normally text). Throws std::invalid_argument without a key, the last
  // transport error (HttpTimeoutError for a timeout), OpenRouterHttpError,
  // Json::parse_error for a body that is not JSON, OpenRouterResponseError
  // for a reply of the wrong shape, or std::runtime_error when
  // `max_retries` allows no attempt.
  Json send_chat_completion(const Json& messages, const ChatRequest& request = {});
  // Closes the pooled connections; may be called again.
  void close();

  bool has_api_key() const { return api_key_.has_value(); }
  const std::string& model() const { return model_; }
  const std::optional<std::string>& provider() const { return provider_; }
  const std::string& url() const { return url_; }

 private:
  std::vector<std::string> headers() const;
  Json body(const Json& messages, const ChatRequest& request) const;

  std::optional<std::string> api_key_;
  std::string model_;
  std::string referer_;
  std::string title_;
  std::optional<std::string> provider_;
  std::string url_;
  SleepFunction sleep_;
  HttpClientPool connections_;
};

// choices[0].message.content of a parsed reply, or nullptr when it has none.
const Json* find_reply_content(const Json& reply);

// The text of a reply's content; throws std::runtime_error for anything else.
std::string reply_text(const Json& content);

}  // namespace pw
