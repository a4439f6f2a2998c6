#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/canned_http_server.hpp"
#include "translators/litellm_translator.hpp"
#include "translators/translator_registry.hpp"

namespace pw::test {

// An OpenAI-style chat service on 127.0.0.1 that answers "T(<text>)" for the
// text after the prompt's blank line, or, for a batch of segments, each
// segment's "T(<text>)" under its id; it fails (HTTP 500) for texts marked
// with fail(). Every request is recorded, so tests count what reached the engine.
class FakeChatService {
 public:
  FakeChatService()
      : server_([this](const RecordedRequest& request) { return answer(request); }) {}

  std::string base_url() const { return server_.base_url() + "/v1"; }
  std::size_t request_count() const { return server_.requests().size(); }
  // The messages of each request, in order.
  std::vector<Json> sent_messages() const {
    std::vector<Json> sent;
    for (const RecordedRequest& request : server_.requests())
      sent.push_back(Json::parse(request.body)["messages"]);
    return sent;
  }
  // The texts the engine was asked to translate, in order.
  std::vector<std::string> sent_texts() const {
    std::vector<std::string> texts;
    for (const Json& messages : sent_messages()) texts.push_back(text_of(messages));
    return texts;
  }

  // The segments of each batch request, in order (none for a single text).
  std::vector<std::vector<std::string>> sent_batches() const {
    std::vector<std::vector<std::string>> batches;
    for (const Json& messages : sent_messages()) {
      std::vector<std::string> texts;
      if (const std::optional<Json> batch = batch_of(messages))
        for (const Json& segment : (*batch)["segments"]) texts.push_back(segment["text"]);
      batches.push_back(std::move(texts));
    }
    return batches;
  }

  // Requests for `text` fail from now on, or succeed again.
  void fail(const std::string& text) {
    std::lock_guard guard(lock_);
    failing_.insert(text);
  }
  void recover() {
    std::lock_guard guard(lock_);
    failing_.clear();
  }

  // A registry whose `litellm` backend (loaded and active) speaks to this
  // service with `model`, each text alone ("bubble") or a document's chunks
  // and a page's blocks together ("page").
  std::unique_ptr<TranslatorRegistry> registry(const std::string& model = "openai/fake-model",
                                               const std::string& context_mode = "bubble") {
    auto store = std::make_shared<InMemorySettingsStore>();
    auto registry = std::make_unique<TranslatorRegistry>(
        [](const BackendRequest& request) -> std::unique_ptr<TranslatorBackend> {
          return std::make_unique<LiteLLMTranslator>(request.litellm, request.source_lang,
                                                     request.target_lang);
        },
        store);
    registry->set_litellm_config({.model = model,
                                  .api_key = "",
                                  .api_base = base_url(),
                                  .context = {.mode = context_mode}});
    registry->load("litellm");
    registry->set_active("litellm");
    return registry;
  }

 private:
  static std::string text_of(const Json& messages) {
    const std::string prompt = messages.back()["content"].get<std::string>();
    const std::size_t at = prompt.find("\n\n");
    return at == std::string::npos ? prompt : prompt.substr(at + 2);
  }
  // The JSON object a batch request's user message ends with.
  static std::optional<Json> batch_of(const Json& messages) {
    const std::string prompt = messages.back()["content"].get<std::string>();
    const std::size_t at = prompt.find('{');
    if (at == std::string::npos) return std::nullopt;
    std::optional<Json> batch = parse_message(std::string_view(prompt).substr(at));
    if (!batch || !batch->is_object() || !batch->contains("segments")) return std::nullopt;
    return batch;
  }
  static CannedResponse said(const std::string& content) {
    const Json reply = {
        {"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})},
        {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
    return {200, reply.dump()};
  }
  bool failing(const std::string& text) {
    std::lock_guard guard(lock_);
    return failing_.count(text) > 0;
  }
  CannedResponse answer(const RecordedRequest& request) {
    const Json messages = Json::parse(request.body)["messages"];
    static const CannedResponse down{500, R"({"error":{"message":"engine down"}})"};
    if (const std::optional<Json> batch = batch_of(messages)) {
      Json translations = Json::array();
      for (const Json& segment : (*batch)["segments"]) {
        const std::string text = segment["text"];
        if (failing(text)) return down;
        translations.push_back({{"id", segment["id"]}, {"text", "T(" + text + ")"}});
      }
      return said(Json{{"translations", translations}}.dump());
    }
    const std::string text = text_of(messages);
    if (failing(text)) return down;
    return said("T(" + text + ")");
  }

  std::mutex lock_;
  std::set<std::string> failing_;
  CannedHttpServer server_;  // last: stopped before what its handler reads
};

}  // namespace pw::test
