/*
 * Sends a chat request to OpenRouter over HTTP and pulls the message content out of the JSON
 * reply, trying again after a fixed wait when an attempt fails. The constructor settles the key,
 * provider and full URL; a send then builds headers and payload once and reuses them for each
 * attempt. Inside the loop a failure is logged and kept as an exception pointer, and the one from
 * the last attempt reaches the caller. The content is handed back as JSON, so a caller that needs
 * text passes it through reply_text.
 */
#include "openrouter/openrouter_client.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include "page_common/settings.hpp"

namespace pw {

namespace {

// A reply that parsed as JSON but has no choices[0].message.content.
class StructureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The same wait follows each failed attempt except the last, so the default of two attempts waits
// at most once.
constexpr std::chrono::seconds RETRY_WAIT{3};

// Header values come from settings: a line break must not start a header of its own.
std::string header(const std::string& name, std::string value) {
  // Line breaks are removed, not replaced: "a\r\nb" becomes "ab".
  std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
  return name + ": " + value;
}

// The reference points into `reply`, so it is valid only as long as `reply` lives.
const Json& reply_content(const Json& reply) {
  if (const Json* content = find_reply_content(reply)) return *content;
  throw StructureError("Unexpected response structure from OpenRouter: " +
                       reply.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string without_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

OpenRouterHttpError::OpenRouterHttpError(long status, const std::string& url)
    : std::runtime_error("HTTP error " + std::to_string(status) + " for url: " + url),
      status_(status) {}

OpenRouterResponseError::OpenRouterResponseError(std::string cause)
    : std::runtime_error("Invalid response structure or content from OpenRouter"),
      cause_(std::move(cause)) {}

OpenRouterClient::OpenRouterClient(std::optional<std::string> api_key, std::string model,
                                   std::string referer, std::string title,
                                   std::optional<std::string> provider, std::string base_url,
                                   SleepFunction sleep)
    : model_(std::move(model)),
      referer_(std::move(referer)),
      title_(std::move(title)),
      url_(without_trailing_slash(std::move(base_url)) + OPENROUTER_CHAT_PATH),
      sleep_(sleep ? std::move(sleep)
                   : [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }) {
  // A missing key is only a warning here: the object can still be built, has_api_key() reports
  // false and sending throws.
  if (!api_key || api_key->empty() || *api_key == OPENROUTER_PLACEHOLDER_KEY)
    config::log_print("Warning: OpenRouter API key is missing or not configured.");
  else
    api_key_ = std::move(api_key);
  // An empty provider counts as none, which keeps the routing header out of the request.
  if (provider && !provider->empty()) {
    provider_ = std::move(provider);
    config::log_print("OpenRouter provider routing configured: " + *provider_);
  }
}

OpenRouterClient::~OpenRouterClient() = default;

void OpenRouterClient::close() {
  connections_.close();
}

std::vector<std::string> OpenRouterClient::headers() const {
  std::vector<std::string> lines = {
      header("Authorization", "Bearer " + api_key_.value_or("")),
      header("Content-Type", "application/json"),
      header("HTTP-Referer", referer_),
      header("X-Title", title_),
  };
  if (provider_) {
    // Written the way the service's examples show it: {"order": ["name"]}.
    const std::string name = Json(*provider_).dump(-1, ' ', true, Json::error_handler_t::replace);
    lines.push_back(header("X-OpenRouter-Provider", "{\"order\": [" + name + "]}"));
  }
  return lines;
}

Json OpenRouterClient::body(const Json& messages, const ChatRequest& request) const {
  Json body = Json::object();
  body["model"] = model_;
  body["messages"] = messages;
  body["max_tokens"] = request.max_tokens;
  body["reasoning"] = Json{{"enabled", false}};
  // Options without a value are left out of the body, not sent as null.
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.top_p) body["top_p"] = *request.top_p;
  if (request.frequency_penalty) body["frequency_penalty"] = *request.frequency_penalty;
  return body;
}

Json OpenRouterClient::send_chat_completion(const Json& messages, const ChatRequest& request) {
  if (!api_key_) throw std::invalid_argument("OpenRouter API key not configured.");
  const std::vector<std::string> header_lines = headers();
  const std::string payload = dump_message(body(messages, request));
  // Fractions of a millisecond are cut off, and the result is raised to at least 1: 0.0004 seconds
  // gives 0, then 1 ms.
  const auto timeout =
      std::max(std::chrono::milliseconds(1),
               std::chrono::milliseconds(static_cast<long long>(request.timeout_seconds * 1000.0)));

  for (int attempt = 1; attempt <= request.max_retries; ++attempt) {
    const std::string of =
        " (attempt " + std::to_string(attempt) + "/" + std::to_string(request.max_retries) + ")";
    // Declared outside the try block so the handlers can tell whether a response arrived; each
    // attempt starts with an empty one.
    std::optional<HttpResponse> response;
    std::exception_ptr failure;
    try {
      response = connections_.acquire()->post(url_, header_lines, payload, timeout);
      // Checked before parsing, so an error page that is not JSON is reported by its status and
      // not as a parse error.
      if (response->status >= 400) throw OpenRouterHttpError(response->status, url_);
      // The parsed reply is a temporary; the content is copied into the return value before it is
      // destroyed.
      return reply_content(Json::parse(response->body));
    } catch (const HttpTimeoutError&) {
      config::log_print("OpenRouter API request timed out" + of);
      failure = std::current_exception();
    } catch (const StructureError& e) {
      // This handler has to stand before the std::exception one, which would also match. A
      // StructureError arises only after the post returned, so `response` is set here.
      config::log_print("Failed to process OpenRouter response" + of + ": " + e.what());
      config::log_print("Response JSON: " + response->body);
      // StructureError is local to this source file, so callers get the public type with the
      // message as its cause.
      failure = std::make_exception_ptr(OpenRouterResponseError(e.what()));
    } catch (const std::exception& e) {
      // Transport errors, HTTP error statuses and bodies that are not JSON.
      config::log_print("OpenRouter API request failed" + of + ": " + e.what());
      // Set when the status was an error or the body did not parse; empty when the post itself
      // threw.
      if (response)
        config::log_print("Response status: " + std::to_string(response->status) +
                          ", body: " + response->body);
      failure = std::current_exception();
    }
    // The last failure is rethrown with its own type and without another wait.
    if (attempt == request.max_retries) std::rethrow_exception(failure);
    sleep_(RETRY_WAIT);
  }
  // Reached only when max_retries is below 1 and the loop never ran.
  throw std::runtime_error("Failed to get response from OpenRouter after multiple retries.");
}

// Checks the type at each level before going deeper, and that the array is not empty before
// front(). The pointer refers into `reply`. A content of null is still found, so it counts as a
// successful reply and is refused only by reply_text.
const Json* find_reply_content(const Json& reply) {
  if (!reply.is_object()) return nullptr;
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return nullptr;
  const Json& first = choices->front();
  if (!first.is_object()) return nullptr;
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return nullptr;
  const auto content = message->find("content");
  return content == message->end() ? nullptr : &*content;
}

std::string reply_text(const Json& content) {
  if (!content.is_string())
    throw std::runtime_error("OpenRouter reply content is not text: " +
                             content.dump(-1, ' ', false, Json::error_handler_t::replace));
  return content.get<std::string>();
}

}  // namespace pw
