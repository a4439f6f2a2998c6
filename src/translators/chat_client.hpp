#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error_codes.hpp"
#include "translators/segment_batch.hpp"

namespace pw {

struct ChatMessage {
  std::string role;  // "system", "user", "assistant"
  std::string content;
};

struct ChatRequest {
  // Provider prefix first: "openai/gpt-4o", "anthropic/claude-3-5-sonnet-latest",
  // "openrouter/auto", "ollama/llama3". A model without a prefix goes to OpenAI.
  std::string model;
  std::vector<ChatMessage> messages;
  std::string api_key;   // sent in the provider's auth header only when not empty
  std::string api_base;  // replaces the provider's endpoint when not empty
  std::chrono::seconds timeout{600};
  // A JSON schema (as text) the answer must follow; empty: free text. Sent
  // as `response_format` (OpenAI style) or `format` (Ollama); the Messages
  // API has no such member, so Anthropic models get only the instructions.
  std::string response_schema{};
};

// The answer: the first choice's text, and its token counts when the
// provider reports them (usage.requests is 1).
struct ChatReply {
  std::string text;
  TranslationUsage usage;
};

// A failed completion; the text names the provider, the HTTP status and the
// provider's own message when there was an answer. Never holds the key.
class ChatError : public CodedError {
 public:
  explicit ChatError(const std::string& text, ErrorCode code = ErrorCode::engine_failed,
                     int status = 0)
      : CodedError(code, text), status_(status) {}
  // The HTTP status of the provider's answer; 0 when there was none.
  int status() const { return status_; }

 private:
  int status_;
};

// How a model string reaches its provider.
struct ChatRoute {
  std::string provider;  // the prefix ("openai" for a model without one)
  std::string url;       // the endpoint the request is POSTed to
  std::string model;     // the model name sent to the provider
  enum class Style { openai, anthropic, ollama } style = Style::openai;
};

// Routes a model string. Known prefixes: openai, openrouter, anthropic, gemini,
// groq, deepseek, mistral, xai, together_ai (their OpenAI-compatible
// endpoints, Anthropic's Messages API) and ollama (its local chat API). Any
// other prefix needs `api_base` and is spoken to as OpenAI-compatible chat
// completions there; the prefix is dropped from the model name sent
// ("openai/meta-llama/Llama-3" sends "meta-llama/Llama-3"). OpenRouter's own
// routers keep their prefix ("openrouter/auto" sends "openrouter/auto").
// Throws ChatError for an unknown prefix without a base.
ChatRoute route_chat_model(const std::string& model, const std::string& api_base);

// One chat completion, blocking: the text of the first choice's message
// (empty when it has none).
ChatReply complete_chat(const ChatRequest& request);

}  // namespace pw
