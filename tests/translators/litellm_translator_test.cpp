/*
 * Checks how a model string is turned into an HTTP chat request and how the reply or failure comes
 * back. The first test looks at routing alone, without a network. The others point a translator at
 * a local server whose next reply is set in the fixture, call `translate`, and then inspect the
 * last recorded request. They cover three request dialects, the prompt wording, the error texts,
 * the time limit and the need to activate first.
 */
#include "translators/litellm_translator.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/canned_http_server.hpp"
#include "translators/chat_client.hpp"

namespace pw {
namespace {

using test::CannedHttpServer;
using test::CannedResponse;
using Style = ChatRoute::Style;

constexpr const char* kKey = "sk-test-5ecret-key";

TEST(ChatRouting, ModelStringsReachTheirProviders) {
  // The part before the first slash picks the provider and is cut off, so "together_ai/meta/llama"
  // is sent as "meta/llama", and a name without a slash goes to OpenAI. "openrouter/auto" is sent
  // whole, unlike "openrouter/google/gemma-2". A given base replaces the provider's address: a
  // final slash is dropped, and a base that already ends in the endpoint path is not extended
  // again.
  const struct {
    const char* model;
    const char* base;
    const char* url;
    const char* sent;
    Style style;
  } cases[] = {
      {"gpt-4o", "", "https://api.openai.com/v1/chat/completions", "gpt-4o", Style::openai},
      {"openai/gpt-4o", "", "https://api.openai.com/v1/chat/completions", "gpt-4o", Style::openai},
      {"openrouter/auto", "", "https://openrouter.ai/api/v1/chat/completions", "openrouter/auto",
       Style::openai},
      {"openrouter/google/gemma-2", "", "https://openrouter.ai/api/v1/chat/completions",
       "google/gemma-2", Style::openai},
      {"anthropic/claude-3-5-haiku", "", "https://api.anthropic.com/v1/messages",
       "claude-3-5-haiku", Style::anthropic},
      {"gemini/gemini-2.0-flash", "",
       "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions",
       "gemini-2.0-flash", Style::openai},
      {"groq/llama3", "", "https://api.groq.com/openai/v1/chat/completions", "llama3",
       Style::openai},
      {"deepseek/deepseek-chat", "", "https://api.deepseek.com/v1/chat/completions",
       "deepseek-chat", Style::openai},
      {"mistral/mistral-small", "", "https://api.mistral.ai/v1/chat/completions", "mistral-small",
       Style::openai},
      {"xai/grok-2", "", "https://api.x.ai/v1/chat/completions", "grok-2", Style::openai},
      {"together_ai/meta/llama", "", "https://api.together.xyz/v1/chat/completions", "meta/llama",
       Style::openai},
      {"ollama/llama3", "", "http://localhost:11434/api/chat", "llama3", Style::ollama},
      {"ollama/llama3", "http://gpu-box:11434/", "http://gpu-box:11434/api/chat", "llama3",
       Style::ollama},
      {"openai/meta-llama/Llama-3", "http://127.0.0.1:8000/v1",
       "http://127.0.0.1:8000/v1/chat/completions", "meta-llama/Llama-3", Style::openai},
      {"hosted_vllm/qwen", "http://127.0.0.1:8000/v1/chat/completions",
       "http://127.0.0.1:8000/v1/chat/completions", "qwen", Style::openai},
  };
  for (const auto& c : cases) {
    const ChatRoute route = route_chat_model(c.model, c.base);
    EXPECT_EQ(route.url, c.url) << c.model;
    EXPECT_EQ(route.model, c.sent) << c.model;
    EXPECT_EQ(route.style, c.style) << c.model;
  }
  // This provider has no default address, so an empty base is an error.
  EXPECT_THROW(route_chat_model("hosted_vllm/qwen", ""), ChatError);
}

class LiteLLMTranslatorTest : public testing::Test {
 protected:
  // The model's prefix still selects the dialect, while the base address sends the request to the
  // local server. The check is not fatal because the ASSERT macros cannot be used in a function
  // that returns a value.
  LiteLLMTranslator make(const std::string& model, const std::string& key = kKey) {
    LiteLLMTranslator translator({model, key, server.base_url()}, "auto", "en");
    EXPECT_TRUE(translator.activate());
    return translator;
  }
  Json last_body() { return Json::parse(server.requests().back().body); }

  // Read by the server's handler for each request, so assigning to it changes the replies that
  // follow. It is declared before `server` so that it exists before the first request and outlasts
  // the last one. The spaces and line break around "Hello" are there to show that the translation
  // is trimmed.
  CannedResponse next{200,
                      R"({"choices":[{"message":{"role":"assistant","content":" Hello \n"}}]})"};
  CannedHttpServer server{[this](const std::string&) { return next; }};
};

TEST_F(LiteLLMTranslatorTest, SendsOnePromptPerTextToAnOpenAICompatibleEndpoint) {
  LiteLLMTranslator translator = make("openai/gpt-test");
  EXPECT_EQ(translator.translate("\u3053\u3093\u306b\u3061\u306f"), "Hello");
  const auto request = server.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/chat/completions");
  EXPECT_EQ(request.headers.at("authorization"), std::string("Bearer ") + kKey);
  // The whole body is compared, so any added member breaks this check. The source was given as
  // "auto", and the prompt names it as Japanese.
  EXPECT_EQ(
      Json::parse(request.body),
      (Json{{"model", "gpt-test"},
            {"messages",
             {{{"role", "user"},
               {"content",
                "Translate the following text from Japanese to English. Output only the "
                "translated text with no explanation:\n\n\u3053\u3093\u306b\u3061\u306f"}}}}}));

  // A language can be given as a code or as a name, and the prompt shows the name for both. The
  // change applies to the next request without a new activation.
  translator.change_source_language("fr");
  translator.change_target_language("German");
  EXPECT_EQ(translator.translate_batch({"a", "b"}), (std::vector<std::string>{"Hello", "Hello"}));
  EXPECT_TRUE(last_body()["messages"][0]["content"].get<std::string>().starts_with(
      "Translate the following text from French to German."));
  EXPECT_EQ(translator.translate(""), "");
  // One request for the first text, two for the batch and none for the empty text, which is
  // returned without asking the service.
  EXPECT_EQ(server.requests().size(), 3u);

  LiteLLMTranslator keyless = make("openai/gpt-test", "");
  keyless.translate("x");
  // An empty key leaves the header out altogether instead of sending "Bearer " with nothing after
  // it.
  EXPECT_EQ(server.requests().back().headers.count("authorization"), 0u);
}

TEST_F(LiteLLMTranslatorTest, SpeaksTheAnthropicAndOllamaDialects) {
  // This dialect answers with a list of text blocks, and the translation joins them in order:
  // "Hola" and "!" give "Hola!".
  next = {200, R"({"content":[{"type":"text","text":"Hola"},{"type":"text","text":"!"}]})"};
  EXPECT_EQ(make("anthropic/claude-test").translate("Hi"), "Hola!");
  auto request = server.requests().back();
  EXPECT_EQ(request.target, "/messages");
  // The key travels in this header here, and the bearer header must be absent.
  EXPECT_EQ(request.headers.at("x-api-key"), kKey);
  EXPECT_EQ(request.headers.at("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.headers.count("authorization"), 0u);
  EXPECT_EQ(last_body()["model"], "claude-test");
  // The Anthropic API refuses a request without this member.
  EXPECT_GT(last_body()["max_tokens"], 0);

  next = {200,
          R"({"model":"llama3","message":{"role":"assistant","content":"Salut"},"done":true})"};
  EXPECT_EQ(make("ollama/llama3", "").translate("Hi"), "Salut");
  request = server.requests().back();
  EXPECT_EQ(request.target, "/api/chat");
  // Ollama streams its answer in pieces unless told not to, and the reply is read as one JSON
  // body.
  EXPECT_EQ(last_body()["stream"], false);
}

TEST_F(LiteLLMTranslatorTest, FailuresCarryTheProvidersReason) {
  // The reason is taken from the error object's message, from an error given as a plain string, or
  // from the raw body when it is not JSON. A missing choice is an error, but a choice with null or
  // empty content is a valid empty translation.
  const struct {
    CannedResponse response;
    const char* error;  // empty: an empty translation
  } cases[] = {
      {{401,
        R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})"},
       "LiteLLM translation failed: openai returned HTTP 401: Incorrect API key provided"},
      {{429, R"({"error":"rate limited"})"},
       "LiteLLM translation failed: openai returned HTTP 429: rate limited"},
      {{502, "<html>Bad gateway</html>"},
       "LiteLLM translation failed: openai returned HTTP 502: <html>Bad gateway</html>"},
      {{200, "not json"},
       "LiteLLM translation failed: openai answered with a body that is not JSON: not json"},
      {{200, R"({"choices":[]})"}, "LiteLLM translation failed: openai answered without choices"},
      {{200, R"({"choices":[{"message":{"role":"assistant","content":null}}]})"}, ""},
      {{200, R"({"choices":[{"message":{"role":"assistant","content":""}}]})"}, ""},
  };
  // One translator serves all the cases, so a failed request must leave it active for the next.
  LiteLLMTranslator translator = make("openai/gpt-test");
  for (const auto& c : cases) {
    next = c.response;
    if (std::string(c.error).empty()) {
      EXPECT_EQ(translator.translate("x"), "") << c.response.body;
      continue;
    }
    try {
      translator.translate("x");
      // Reached only when `translate` returned instead of throwing.
      ADD_FAILURE() << c.response.body;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }

  // The reply is held back for 2.5 seconds against a limit of 1 second, so the request has to give
  // up first.
  next = {200, R"({"choices":[{"message":{"content":"late"}}]})", std::chrono::milliseconds(2500)};
  translator.set_request_timeout(std::chrono::seconds(1));
  try {
    translator.translate("x");
    ADD_FAILURE() << "no time limit";
  } catch (const std::exception& e) {
    // Only the start is compared, which leaves the wording after "Timeout" free.
    EXPECT_TRUE(
        std::string(e.what()).starts_with("LiteLLM translation failed: openai request "
                                          "failed: Timeout"))
        << e.what();
  }
}

TEST_F(LiteLLMTranslatorTest, NeedsAModelAndActivation) {
  testing::internal::CaptureStdout();
  // No settings store is passed, so there is no stored model to fall back on and activation fails.
  LiteLLMTranslator unconfigured({"", kKey, ""}, "auto", "en");
  EXPECT_FALSE(unconfigured.activate());
  try {
    unconfigured.translate("x");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    // The refusal comes before any request, without the prefix that failed requests carry.
    EXPECT_STREQ(e.what(), "LiteLLMTranslator is not active. Call activate() first.");
  }
  LiteLLMTranslator translator = make("openai/gpt-test");
  translator.unload();
  EXPECT_FALSE(translator.is_active());
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("LiteLLMTranslator: no model configured."), std::string::npos);
  EXPECT_NE(log.find("LiteLLMTranslator unloaded."), std::string::npos);
  // Both translators were given this key, so the search covers failed activation, normal
  // activation and unloading.
  EXPECT_EQ(log.find(kKey), std::string::npos);
}

}  // namespace
}  // namespace pw
