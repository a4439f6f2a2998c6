/*
 * Sends one chat request to a language-model service over HTTP and returns the answer's text with
 * its token counts. The model name is first resolved to a route, whose style then decides the
 * address, the headers, the shape of the body and where the reply is read. Nothing is kept between
 * calls. Transport errors, statuses outside 2xx and replies that are not JSON are thrown as
 * ChatError.
 */
#include "translators/chat_client.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/http_client.hpp"
#include "core/json.hpp"

namespace pw {

namespace {

using Style = ChatRoute::Style;

struct Provider {
  // Compared whole with what stands before the first slash of a model name.
  std::string_view prefix;
  std::string_view base;  // default endpoint base, without the final path
  Style style;
  bool needs_key;
};

// Chat completions are POSTed to <base>/chat/completions (OpenAI style),
// <base>/messages (Anthropic) or <base>/api/chat (Ollama).
constexpr std::array kProviders{
    Provider{"openai", "https://api.openai.com/v1", Style::openai, true},
    Provider{"openrouter", "https://openrouter.ai/api/v1", Style::openai, true},
    Provider{"anthropic", "https://api.anthropic.com/v1", Style::anthropic, true},
    Provider{"gemini", "https://generativelanguage.googleapis.com/v1beta/openai", Style::openai,
             true},
    Provider{"groq", "https://api.groq.com/openai/v1", Style::openai, true},
    Provider{"deepseek", "https://api.deepseek.com/v1", Style::openai, true},
    Provider{"mistral", "https://api.mistral.ai/v1", Style::openai, true},
    Provider{"xai", "https://api.x.ai/v1", Style::openai, true},
    Provider{"together_ai", "https://api.together.xyz/v1", Style::openai, true},
    Provider{"ollama", "http://localhost:11434", Style::ollama, false},
};

// Anthropic requires a limit on the answer's length; this is what a chat
// client commonly sends when the caller sets none.
constexpr int kAnthropicMaxTokens = 4096;

// Takes a base with or without the final path: one ending in "/v1/" gets "/v1/chat/completions",
// one that already ends so is left alone. Trailing slashes go first, or the path would start with
// two and a complete endpoint would not be recognised.
std::string endpoint(std::string base, Style style) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string_view path = style == Style::anthropic ? "/messages"
                                : style == Style::ollama  ? "/api/chat"
                                                          : "/chat/completions";
  if (!base.ends_with(path)) base += path;
  return base;
}

std::string request_body(const ChatRoute& route, const ChatRequest& request) {
  Json body = Json::object();
  body["model"] = route.model;
  Json messages = Json::array();
  std::string system;
  for (const auto& message : request.messages) {
    // The Messages API takes the system text beside the conversation.
    if (route.style == Style::anthropic && message.role == "system") {
      // Several system messages become one text with an empty line between them, in their order,
      // wherever they stood in the conversation.
      system += (system.empty() ? "" : "\n\n") + message.content;
      continue;
    }
    Json entry = Json::object();
    entry["role"] = message.role;
    entry["content"] = message.content;
    messages.push_back(std::move(entry));
  }
  body["messages"] = std::move(messages);
  if (route.style == Style::anthropic) {
    body["max_tokens"] = kAnthropicMaxTokens;
    if (!system.empty()) body["system"] = system;
  }
  // Ollama streams by default, sending a series of JSON objects; complete_chat() parses the body
  // as a single one.
  if (route.style == Style::ollama) body["stream"] = false;
  // The schema must be valid JSON, as parse() throws otherwise. The Anthropic style has no branch
  // here, so its request goes out without the schema.
  if (!request.response_schema.empty()) {
    Json schema = Json::parse(request.response_schema);
    if (route.style == Style::openai)
      body["response_format"] = {
          {"type", "json_schema"},
          {"json_schema", {{"name", "reply"}, {"strict", false}, {"schema", std::move(schema)}}}};
    else if (route.style == Style::ollama)
      body["format"] = std::move(schema);
  }
  return dump_message(body);
}

// An empty key leaves the authentication header out, which suits a local Ollama server. Anthropic
// takes the key in a header of its own and requires a version header with each request.
std::vector<std::string> request_headers(const ChatRoute& route, const std::string& api_key) {
  std::vector<std::string> headers{"Content-Type: application/json"};
  if (route.style == Style::anthropic) {
    headers.emplace_back("anthropic-version: 2023-06-01");
    if (!api_key.empty()) headers.push_back("x-api-key: " + api_key);
  } else if (!api_key.empty()) {
    headers.push_back("Authorization: Bearer " + api_key);
  }
  return headers;
}

// Parts of another type are passed over and text parts are joined with nothing between them.
// Content that is neither string nor array, such as null, gives an empty text.
std::string text_of(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (content.is_array())  // content parts: [{"type": "text", "text": "..."}]
    for (const auto& part : content)
      if (part.is_object() && part.value("type", "") == "text" && part.contains("text") &&
          part["text"].is_string())
        text += part["text"].get<std::string>();
  return text;
}

// A reply that is no object, or an OpenAI-style one without choices, is an error. A missing
// message or content further in counts as an empty answer, so the caller must expect "".
std::string answer_of(const ChatRoute& route, const Json& reply) {
  if (!reply.is_object()) throw ChatError(route.provider + " answered with no JSON object");
  if (route.style == Style::anthropic) return text_of(reply.value("content", Json()));
  if (route.style == Style::ollama) {
    const Json message = reply.value("message", Json::object());
    return message.is_object() ? text_of(message.value("content", Json())) : "";
  }
  const Json choices = reply.value("choices", Json());
  if (!choices.is_array() || choices.empty())
    throw ChatError(route.provider + " answered without choices");
  const Json& first = choices.front();
  if (!first.is_object() || !first.contains("message") || !first["message"].is_object()) return "";
  return text_of(first["message"].value("content", Json()));
}

// -1 stands for a count that is absent or not an integer, as 0 is a count a service may really
// report.
long long count_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number_integer() ? found->get<long long>() : -1;
}

// The token counts of a reply, in each style's own members.
TranslationUsage usage_of(const ChatRoute& route, const Json& reply) {
  // The request is counted even when the reply has no token counts.
  TranslationUsage usage{.requests = 1};
  long long in = -1;
  long long out = -1;
  if (route.style == Style::ollama) {
    in = count_of(reply, "prompt_eval_count");
    out = count_of(reply, "eval_count");
  } else if (const auto found = reply.find("usage"); found != reply.end() && found->is_object()) {
    const bool anthropic = route.style == Style::anthropic;
    in = count_of(*found, anthropic ? "input_tokens" : "prompt_tokens");
    out = count_of(*found, anthropic ? "output_tokens" : "completion_tokens");
  }
  // One known count is enough. With 12 tokens in and none given for out, the usage reads 12 and 0;
  // max() keeps the -1 out of the totals.
  if (in >= 0 || out >= 0) {
    usage.reported = true;
    usage.tokens_in = std::max(in, 0LL);
    usage.tokens_out = std::max(out, 0LL);
  }
  return usage;
}

// The provider's own words about a failure, whatever shape its error body has.
std::string error_message(const std::string& body) {
  // Looks for an "error" string, then for "message" inside an "error" object, then for "message"
  // at the top. A body of another shape, or one that is not JSON, falls through to the raw text.
  // The contains() tests are needed because operator[] on a const Json must not be given a missing
  // key.
  try {
    const Json reply = Json::parse(body);
    if (reply.is_object() && reply.contains("error")) {
      const Json& error = reply["error"];
      if (error.is_string()) return error.get<std::string>();
      if (error.is_object() && error.contains("message") && error["message"].is_string())
        return error["message"].get<std::string>();
    }
    if (reply.is_object() && reply.contains("message") && reply["message"].is_string())
      return reply["message"].get<std::string>();
  } catch (const Json::exception&) {
  }
  // Counted in bytes; the ellipsis shows that the body was longer.
  constexpr std::size_t kMaxShown = 300;
  return body.size() > kMaxShown ? body.substr(0, kMaxShown) + "…" : body;
}

}  // namespace

ChatRoute route_chat_model(const std::string& model, const std::string& api_base) {
  ChatRoute route;
  // Only the first slash separates, so "openrouter/a/b" gives the provider "openrouter" and the
  // model "a/b". A name without a slash goes to OpenAI whole.
  const auto slash = model.find('/');
  route.provider = slash == std::string::npos ? "openai" : model.substr(0, slash);
  route.model = slash == std::string::npos ? model : model.substr(slash + 1);
  const Provider* known = nullptr;
  for (const auto& provider : kProviders)
    if (provider.prefix == route.provider) known = &provider;
  // Past this point `known` can be null only when an API base was given.
  if (!known && api_base.empty())
    throw ChatError("Unknown provider '" + route.provider + "' in model '" + model +
                    "': use a known prefix or give an API base for an OpenAI-compatible "
                    "endpoint");
  // An unknown prefix with an API base is treated as an OpenAI-compatible service.
  route.style = known ? known->style : Style::openai;
  // A caller's base takes the place of the table's, but the style still comes from the provider,
  // so the final path fits it.
  route.url = endpoint(api_base.empty() ? std::string(known->base) : api_base, route.style);
  // The split above left only "auto" as the model; names with a further slash keep their short
  // form.
  if (route.provider == "openrouter" && route.model.find('/') == std::string::npos)
    route.model = model;  // "openrouter/auto" is the name of OpenRouter's own router
  return route;
}

ChatReply complete_chat(const ChatRequest& request) {
  const ChatRoute route = route_chat_model(request.model, request.api_base);
  HttpClient http({.connect_timeout = std::chrono::seconds(30),
                   .total_timeout = request.timeout,
                   .user_agent = "Pagewright"});
  HttpResponse response;
  try {
    response =
        http.post(route.url, request_headers(route, request.api_key), request_body(route, request));
  } catch (const HttpTransportError& e) {
    throw ChatError(route.provider + " request failed: " + e.what(), ErrorCode::engine_unreachable);
  }
  // 429 gets a code of its own, so callers can tell a rate limit from other failures; the status
  // itself travels along as well.
  if (response.status < 200 || response.status >= 300)
    throw ChatError(route.provider + " returned HTTP " + std::to_string(response.status) + ": " +
                        error_message(response.body),
                    response.status == 429 ? ErrorCode::rate_limited : ErrorCode::engine_failed,
                    static_cast<int>(response.status));
  Json reply;
  try {
    reply = Json::parse(response.body);
  } catch (const Json::exception&) {
    throw ChatError(route.provider +
                    " answered with a body that is not JSON: " + error_message(response.body));
  }
  // Braced initialisers run left to right, so answer_of() has rejected a reply that is no object
  // before usage_of() reads it.
  return {answer_of(route, reply), usage_of(route, reply)};
}

}  // namespace pw
