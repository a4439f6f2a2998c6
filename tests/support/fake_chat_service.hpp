#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/canned_http_server.hpp"
#include "translators/litellm_translator.hpp"
#include "translators/translator_registry.hpp"

namespace pw::test {

// An OpenAI-style chat service on 127.0.0.1 that answers "T(<text>)" for the
// text after the prompt's blank line, and fails (HTTP 500) for texts marked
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
  // service with `model`.
  std::unique_ptr<TranslatorRegistry> registry(const std::string& model = "openai/fake-model") {
    auto store = std::make_shared<InMemorySettingsStore>();
    auto registry = std::make_unique<TranslatorRegistry>(
        [](const BackendRequest& request) -> std::unique_ptr<TranslatorBackend> {
          return std::make_unique<LiteLLMTranslator>(request.litellm, request.source_lang,
                                                     request.target_lang);
        },
        store);
    registry->set_litellm_config({.model = model, .api_key = "", .api_base = base_url()});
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
  CannedResponse answer(const RecordedRequest& request) {
    const std::string text = text_of(Json::parse(request.body)["messages"]);
    {
      std::lock_guard guard(lock_);
      if (failing_.count(text)) return {500, R"({"error":{"message":"engine down"}})"};
    }
    Json reply = {{"choices", Json::array({{{"message", {{"role", "assistant"},
                                                          {"content", "T(" + text + ")"}}}}})}};
    return {200, reply.dump()};
  }

  std::mutex lock_;
  std::set<std::string> failing_;
  CannedHttpServer server_;  // last: stopped before what its handler reads
};

}  // namespace pw::test
