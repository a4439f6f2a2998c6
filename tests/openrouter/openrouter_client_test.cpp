/*
 * Runs the chat client against a local canned HTTP server and checks what it sends, what it logs
 * and how it fails. The client calls sit inside console(), which hands back the printed text,
 * while results leave the lambda through captured variables. Afterwards the tests read the
 * server's recorded requests. Where retries matter, a sleep function is injected, so the wait
 * between attempts is recorded and not slept through.
 */
#include "openrouter/openrouter_client.hpp"

#include <gtest/gtest.h>

#include <future>

#include "openrouter/openrouter_fakes.hpp"

namespace pw {
namespace {

using namespace std::chrono_literals;
using test::CannedHttpServer;
using test::CannedResponse;
using test::console;
using test::contains;

// A distinctive value, so that a search of the captured log shows whether the key was printed.
constexpr const char* kKey = "sk-or-test-5ecret";

const Json kMessages = Json::array({Json{{"role", "user"}, {"content", "hi"}}});

// Lists the keys in iteration order. The expected lists below are not alphabetical, so comparing
// them also demands that Json keeps the order in which keys were inserted and sent.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(OpenRouterClient, SendsTheHeadersAndBodyTheServiceExpects) {
  CannedHttpServer server{[](const std::string&) { return test::chat_reply("Hello"); }};
  Json content;
  const std::string log = console([&] {
    OpenRouterClient client(kKey, "vendor/model", "http://localhost", "Pagewright-OCR", "alibaba",
                            server.base_url());
    content = client.send_chat_completion(
        kMessages, {.max_tokens = 300, .temperature = 0.2, .top_p = 0.9, .frequency_penalty = 0.0});
  });
  EXPECT_EQ(content, "Hello");
  EXPECT_TRUE(contains(log, "OpenRouter provider routing configured: alibaba")) << log;
  EXPECT_FALSE(contains(log, kKey));

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/v1/chat/completions");
  EXPECT_EQ(request.headers.at("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  EXPECT_EQ(request.headers.at("http-referer"), "http://localhost");
  EXPECT_EQ(request.headers.at("x-title"), "Pagewright-OCR");
  // Compared as text and not as parsed JSON, so the space after the colon matters too.
  EXPECT_EQ(request.headers.at("x-openrouter-provider"), R"({"order": ["alibaba"]})");
  const Json body = Json::parse(request.body);
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"model", "messages", "max_tokens", "reasoning",
                                                     "temperature", "top_p", "frequency_penalty"}));
  EXPECT_EQ(body["model"], "vendor/model");
  EXPECT_EQ(body["messages"], kMessages);
  EXPECT_EQ(body["max_tokens"], 300);
  EXPECT_EQ(body["reasoning"], Json({{"enabled", false}}));
  EXPECT_EQ(body["temperature"], 0.2);
  // A value of zero that was set explicitly must still be sent; only sampling values left unset
  // are omitted, as the plain client below shows.
  EXPECT_EQ(body["frequency_penalty"], 0.0);

  // Without a provider and sampling values none of them is sent.
  console([&] {
    // The slash added to the base URL must not show up as a double slash in the request target
    // checked below.
    OpenRouterClient plain(kKey, "vendor/model", "http://localhost", "Pagewright", std::nullopt,
                           server.base_url() + "/");
    plain.send_chat_completion(kMessages);
  });
  // Both clients talk to the same server, so the second client's request is at index 1.
  const auto bare = server.requests().at(1);
  EXPECT_EQ(bare.target, "/api/v1/chat/completions");
  EXPECT_EQ(bare.headers.count("x-openrouter-provider"), 0u);
  EXPECT_EQ(bare.headers.at("x-title"), "Pagewright");
  EXPECT_EQ(keys_of(Json::parse(bare.body)),
            (std::vector<std::string>{"model", "messages", "max_tokens", "reasoning"}));
  // No options were passed, so this is the default limit.
  EXPECT_EQ(Json::parse(bare.body)["max_tokens"], 1024);
}

TEST(OpenRouterClient, WithoutAKeyNothingIsSent) {
  CannedHttpServer server{[](const std::string&) { return test::chat_reply("Hello"); }};
  // An absent key, an empty one and the placeholder must all count as having no key.
  for (const std::optional<std::string>& key :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{OPENROUTER_PLACEHOLDER_KEY}}) {
    const std::string log = console([&] {
      // Construction succeeds without a key and prints the warning; the exception comes only when
      // a request is attempted.
      OpenRouterClient client(key, "m", "http://localhost", "Pagewright", std::nullopt,
                              server.base_url());
      EXPECT_FALSE(client.has_api_key());
      try {
        client.send_chat_completion(kMessages);
        // Reached only when the call returns normally, which would otherwise let the test pass
        // without any exception.
        ADD_FAILURE() << "sent without a key";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "OpenRouter API key not configured.");
      }
    });
    EXPECT_TRUE(contains(log, "Warning: OpenRouter API key is missing or not configured.")) << log;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(OpenRouterClient, RetriesAfterAFixedWaitAndReportsTheLastFailure) {
  // Declared before the server because the handler uses it by reference: locals are destroyed in
  // reverse order, so the script outlives the server.
  test::Script script;
  CannedHttpServer server{[&](const std::string&) { return script.next(); }};
  test::RecordedSleeps sleeps;

  struct Case {
    const char* name;
    std::vector<CannedResponse> responses;
    std::string result_or_error;
    std::vector<std::string> log_lines;
  };
  const std::string empty_choices = R"({"choices":[]})";
  // Script repeats its last response, so a case with one response fails both attempts in the same
  // way, while the last case fails once and then succeeds.
  const std::vector<Case> cases = {
      {"empty choices",
       {{200, empty_choices}},
       "Invalid response structure or content from OpenRouter",
       {"Failed to process OpenRouter response (attempt 1/2): Unexpected response structure from "
        "OpenRouter: {\"choices\":[]}",
        "Failed to process OpenRouter response (attempt 2/2)", "Response JSON: {\"choices\":[]}"}},
      {"rate limited twice",
       {{429, "slow down"}},
       "HTTP error 429 for url: " + server.base_url() + "/api/v1/chat/completions",
       {"OpenRouter API request failed (attempt 1/2): HTTP error 429",
        "Response status: 429, body: slow down",
        "OpenRouter API request failed (attempt 2/2): HTTP error 429"}},
      {"body not JSON, then a good reply",
       {{200, "<html>oops</html>"}, test::chat_reply("fine")},
       "fine",
       {"OpenRouter API request failed (attempt 1/2): ",
        "Response status: 200, body: <html>oops</html>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.set(c.responses);
    // Server and sleeps are shared by the cases, so each case measures its own requests and waits
    // as a difference from these counts.
    const auto sent_before = server.requests().size();
    const auto waits_before = sleeps.waits().size();
    // Receives either the reply text or the message of the exception, so one comparison covers
    // both successful and failing cases.
    std::string outcome;
    const std::string log = console([&] {
      OpenRouterClient client(kKey, "m", "http://localhost", "Pagewright", std::nullopt,
                              server.base_url(), sleeps.function());
      try {
        outcome = reply_text(client.send_chat_completion(kMessages));
      } catch (const std::exception& e) {
        outcome = e.what();
      }
    });
    EXPECT_EQ(outcome, c.result_or_error);
    for (const auto& line : c.log_lines) EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
    EXPECT_FALSE(contains(log, kKey));
    // Every case takes two attempts with one wait between them. There is no wait after the last
    // attempt, even when that one fails too.
    EXPECT_EQ(server.requests().size() - sent_before, 2u);
    const auto waits = sleeps.waits();
    // Skips the waits of earlier cases; with one wait per case, the third case starts at index 2.
    EXPECT_EQ(std::vector(waits.begin() + static_cast<long>(waits_before), waits.end()),
              std::vector<std::chrono::milliseconds>{3s});
  }
}

TEST(OpenRouterClient, ATimedOutAttemptIsRetried) {
  // The first answer is held back until the client has given up on it and
  // waits to try again; the second comes at once.
  std::promise<void> gave_up;
  // The future has to exist before the server starts, since the handler waits on it.
  std::shared_future<void> retrying = gave_up.get_future().share();
  int served = 0;
  CannedHttpServer server{[&](const std::string&) {
    // The limit keeps the handler from blocking forever if the client never gets as far as its
    // retry wait.
    if (served++ == 0) retrying.wait_for(30s);
    return test::chat_reply("late but fine");
  }};
  std::vector<std::chrono::milliseconds> waits;
  std::string outcome;
  const std::string log = console([&] {
    OpenRouterClient client(kKey, "m", "http://localhost", "Pagewright", std::nullopt,
                            server.base_url(), [&](std::chrono::milliseconds wait) {
                              waits.push_back(wait);
                              // Lets the held first answer go. A promise can be set only once, so
                              // a second wait would throw std::future_error here.
                              gave_up.set_value();
                            });
    // One second is far below the 30 seconds the handler may hold the first answer, so the client
    // gives up first.
    outcome = reply_text(client.send_chat_completion(kMessages, {.timeout_seconds = 1}));
  });
  EXPECT_EQ(outcome, "late but fine");
  EXPECT_TRUE(contains(log, "OpenRouter API request timed out (attempt 1/2)")) << log;
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{3s});
}

TEST(OpenRouterClient, NoAttemptsMeansNoRequest) {
  CannedHttpServer server{[](const std::string&) { return test::chat_reply("Hello"); }};
  console([&] {
    OpenRouterClient client(kKey, "m", "http://localhost", "Pagewright", std::nullopt,
                            server.base_url());
    EXPECT_THROW(
        {
          try {
            // The value counts attempts in total, not extra ones after a first try, so zero means
            // the request loop never runs.
            client.send_chat_completion(kMessages, {.max_retries = 0});
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "Failed to get response from OpenRouter after multiple retries.");
            // Rethrown so that EXPECT_THROW still sees the exception after its message has been
            // checked.
            throw;
          }
        },
        std::runtime_error);
  });
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace pw
