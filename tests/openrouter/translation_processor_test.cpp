/*
 * Checks translation of whole pages and single texts against a canned server. A page goes out as
 * one batch request; if its reply cannot be used, each text is sent in a request of its own. The
 * fixture's server tells the two kinds apart by how the prompt begins and answers from two members
 * that a test can change at any time. The tests then compare the translations, the number of
 * requests and the log lines, which together show the path that was taken.
 */
#include "openrouter/translation_processor.hpp"

#include <gtest/gtest.h>

#include "openrouter/openrouter_fakes.hpp"
#include "page_common/errors.hpp"

namespace pw {
namespace {

using test::CannedHttpServer;
using test::CannedResponse;
using test::console;
using test::contains;
using test::RecordedRequest;
using Texts = std::vector<std::string>;

// The server takes a prompt with this beginning for a whole page and any other prompt for a single
// text.
constexpr const char* kBatchOpening = "You are a professional manga translator";

// Holds the server, the recorded sleeps and the two replies. The server is declared last, so it is
// built after the members its handler reads and destroyed before them.
class TranslationProcessorTest : public testing::Test {
 protected:
  // Builds a Japanese to English translator inside console(), which keeps the constructor's output
  // away from the logs that the tests check. The result must not outlive the fixture, whose sleeps
  // it refers to.
  std::unique_ptr<TranslationProcessor> make(const std::string& key = "sk-or-test") {
    std::unique_ptr<TranslationProcessor> made;
    console([&] {
      made = std::make_unique<TranslationProcessor>(
          "Japanese", "English",
          TranslationProcessorOptions{.settings = Json{{"openrouter_api_key", key},
                                                       {"openrouter_model", "vendor/tl"},
                                                       {"openrouter_base_url", server.base_url()}},
                                      .sleep = sleeps.function()});
    });
    return made;
  }
  std::vector<std::string> prompts() const {
    std::vector<std::string> prompts;
    for (const auto& request : server.requests()) prompts.push_back(test::prompt_of(request));
    return prompts;
  }

  // The whole-page request gets `batch_reply`; a single text gets `single_reply`.
  std::string batch_reply = R"(["Hello"])";
  // The spaces and quotes around the word are there to be stripped by the translator.
  std::function<std::string(const std::string& prompt)> single_reply = [](const std::string&) {
    return std::string("  \"Hello\"  ");
  };
  test::RecordedSleeps sleeps;
  // Replies are looked up on each request, so assigning batch_reply or single_reply takes effect
  // even though the server is already running.
  CannedHttpServer server{CannedHttpServer::RequestHandler([this](const RecordedRequest& request) {
    const std::string prompt = test::prompt_of(request);
    return test::chat_reply(prompt.starts_with(kBatchOpening) ? batch_reply : single_reply(prompt));
  })};
};

TEST_F(TranslationProcessorTest, ConstructionNeedsAKeyInTheSettings) {
  // A missing key and an empty one must lead to the same error.
  for (const Json& settings : {Json::object(), Json{{"openrouter_api_key", ""}}}) {
    try {
      console([&] { TranslationProcessor("Japanese", "English", {.settings = settings}); });
      ADD_FAILURE() << "built without a key";
    } catch (const TranslationError& e) {
      EXPECT_EQ(e.message(), "OpenRouter API key is missing or not configured");
      EXPECT_EQ(e.step(), "engine_init");
      EXPECT_EQ(e.details(), Json({{"engine", "OpenRouter"}}));
    }
  }
  // The translation record's key is empty as shipped.
  EXPECT_THROW(console([] { TranslationProcessor(); }), TranslationError);

  std::unique_ptr<TranslationProcessor> languages;
  console([&] {
    // No source language is given, so in_lang supplies it; the empty target falls back to English.
    languages = std::make_unique<TranslationProcessor>(
        std::nullopt, "",
        TranslationProcessorOptions{.settings = Json{{"openrouter_api_key", "k"}},
                                    .in_lang = "Korean"});
  });
  EXPECT_EQ(languages->source_lang(), "Korean");
  EXPECT_EQ(languages->target_lang(), "English");
  EXPECT_EQ(languages->temperature(), 0.7);  // an explicit map without sampling values
  EXPECT_EQ(languages->top_p(), 0.9);
}

TEST_F(TranslationProcessorTest, APageGoesOutAsOneJsonLineInTheBatchPrompt) {
  const auto translator = make();
  batch_reply = R"(["Hello", "Say \"hi\""])";
  Texts result;
  const std::string log = console([&] {
    // The second text contains ASCII quotes, so the test shows how they are escaped on the way out
    // and restored on the way back.
    result = translator->translate(
        Texts{"\u3053\u3093\u306b\u3061\u306f", "\u300c\u3084\u3042\u300d \"hi\""});
  });
  EXPECT_EQ(result, (Texts{"Hello", "Say \"hi\""}));
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.headers.at("x-title"), "Pagewright-Translate");
  const Json body = Json::parse(request.body);
  // Batch requests get twice the 2048 tokens of a single-text request.
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_EQ(body["temperature"], 0.7);
  EXPECT_EQ(body["top_p"], 0.9);
  EXPECT_FALSE(body.contains("frequency_penalty"));
  EXPECT_EQ(body["messages"][0]["role"], "user");
  // The last line of the prompt is the page itself as JSON: Japanese characters stay as they are,
  // ASCII quotes are escaped, and a comma and a space separate the entries.
  EXPECT_EQ(body["messages"][0]["content"],
            "You are a professional manga translator with experience in scanlation.\n"
            "Translate the following list of texts from Japanese to English.\n"
            "\n"
            "STRICT OUTPUT RULES:\n"
            "- Return ONLY a valid JSON array of strings.\n"
            "- The output array MUST have the exact same length as the input array.\n"
            "- Preserve order exactly.\n"
            "- Do NOT merge, split, reorder, or drop any entries.\n"
            "- Do NOT include explanations, notes, or extra text.\n"
            "\n"
            "TRANSLATION RULES:\n"
            "- Translate naturally as manga dialogue, not literal machine translation.\n"
            "- Preserve tone, emotion, and character voice.\n"
            "- Keep sentences concise and readable for speech bubbles.\n"
            "- Do NOT add or remove meaning.\n"
            "- Do NOT censor content.\n"
            "\n"
            "SPECIAL CASE HANDLING:\n"
            "- If the text is a sound effect (SFX), translate it into an equivalent English sound "
            "effect.\n"
            "- If the text is onomatopoeia, keep it short and expressive.\n"
            "- If the text is already in the target language, return it unchanged.\n"
            "- If the text is unreadable, empty, or non-linguistic symbols, return it unchanged.\n"
            "- Preserve punctuation style where possible.\n"
            "\n"
            "FORMATTING CONSTRAINTS:\n"
            "- Do NOT use quotation marks unless they exist in the source.\n"
            "- Do NOT add speaker names.\n"
            "- Do NOT add honorific explanations (e.g., do not explain '-san').\n"
            "\n"
            "INPUT JSON:\n"
            "[\"\u3053\u3093\u306b\u3061\u306f\", \"\u300c\u3084\u3042\u300d \\\"hi\\\"\"]");
  EXPECT_TRUE(contains(log, "Starting translation for 2 texts..."));
  EXPECT_TRUE(contains(log, "Batch translation successful. Processed 2/2 texts."));

  // An empty page sends nothing; a page of one text still goes as a batch.
  EXPECT_EQ(translator->translate(Texts{}), Texts{});
  batch_reply = R"(["Bonjour"])";
  // The second argument replaces the target language for this call, as the prompt checked below
  // shows.
  console([&] { EXPECT_EQ(translator->translate(Texts{"a"}, "French"), Texts{"Bonjour"}); });
  EXPECT_TRUE(contains(prompts().back(), "from Japanese to French."));
  // One request for the first page and one for the French page; the empty page added none.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(TranslationProcessorTest, BatchRepliesAreFoundInsideFencesAndChatter) {
  const auto translator = make();
  // The last two replies hold entries that are not strings: null becomes an empty text, and other
  // values become their JSON text, so 7 gives "7".
  const struct {
    const char* reply;
    Texts expected;
  } cases[] = {
      {"```json\n[\"A\", \"B\"]\n```", {"A", "B"}},
      {"```\n[\"A\", \"B\"]\n```\n", {"A", "B"}},
      {"Sure! Here it is:\n[\"A\",\n \"B\"]\nEnjoy.", {"A", "B"}},
      {"  ```json\n[\"A\", \"B\"]\n```", {"A", "B"}},  // a fence after white space: the span
      {"[\"A\", null]", {"A", ""}},
      {"[7, true]", {"7", "true"}},
  };
  for (const auto& c : cases) {
    batch_reply = c.reply;
    const auto sent_before = server.requests().size();
    console([&] { EXPECT_EQ(translator->translate(Texts{"a", "b"}), c.expected) << c.reply; });
    // A single request shows that the reply was accepted as a batch; falling back would have added
    // one for each text.
    EXPECT_EQ(server.requests().size() - sent_before, 1u) << c.reply;
  }
}

TEST_F(TranslationProcessorTest, AnUnusableBatchReplyFallsBackToOneRequestPerText) {
  const auto translator = make();
  // A single-text prompt ends with a blank line and the text, so its ending tells which text is
  // asked for. The requests may arrive in either order, so replies cannot depend on arrival. The
  // two replies also cover both kinds of quotes.
  single_reply = [](const std::string& prompt) {
    return prompt.ends_with("\n\n\u732b") ? std::string("  \"The cat\"  ")
                                          : std::string("'The dog'");
  };
  // The replies fail at different stages: a valid list of the wrong length, no JSON at all, valid
  // JSON that is an object, a list that is never closed, and a bracketed span that does not parse.
  const struct {
    const char* reply;
    const char* reason;
  } cases[] = {
      {R"(["only one"])", "Length mismatch: Input 2, Output 1"},
      {"I cannot help with that.", "Could not parse JSON from response"},
      {R"({"0": "A", "1": "B"})", "Response is not a JSON list"},
      {"[\"A\", \"B\"", "Could not parse JSON from response"},
      // Brackets around something that is still not JSON.
      {"Here: [\"A\", \"B}]", "Could not parse JSON from response"},
  };
  for (const auto& c : cases) {
    batch_reply = c.reply;
    const auto sent_before = server.requests().size();
    Texts result;
    const std::string log = console([&] {
      result = translator->translate(Texts{"\u732b", "\u72ac"});
    });
    EXPECT_EQ(result, (Texts{"The cat", "The dog"})) << c.reply;
    // The reason is built into the log line, so each case proves that it failed for its own reason
    // and not just that it fell back.
    EXPECT_TRUE(contains(log, std::string("Batch translation failed: ") + c.reason +
                                  ". Falling back to parallel processing."))
        << log;
    EXPECT_TRUE(contains(log, "Fallback translation finished. Processed 2/2 texts."));
    // One batch request and then one for each of the two texts. The unusable batch reply itself is
    // not asked for again.
    EXPECT_EQ(server.requests().size() - sent_before, 3u);
  }
  // The fallback runs after the batch request, so the last recorded request is a single-text one
  // whichever text finished first.
  const auto single = Json::parse(server.requests().back().body);
  EXPECT_EQ(single["max_tokens"], 2048);
  EXPECT_FALSE(single.contains("frequency_penalty"));
}

TEST_F(TranslationProcessorTest, SingleTextsAreCleanedOfQuotesAndBlankOnesAreNotSent) {
  const auto translator = make();
  std::string result;
  // Passing a std::string and not a list selects the single-text translation, which has its own
  // prompt and log lines.
  const std::string log = console([&] { result = translator->translate(std::string("\u732b")); });
  EXPECT_EQ(result, "Hello");
  EXPECT_EQ(prompts(), Texts{"Translate the following text from Japanese to English. Respond ONLY "
                             "with the translated text, without any introductory phrases, "
                             "explanations, or quotation marks:\n\n\u732b"});
  EXPECT_TRUE(contains(log, "Starting translation for single text..."));
  EXPECT_TRUE(contains(log, "Translation finished."));

  single_reply = [](const std::string&) { return std::string(" \"'Hi' \" "); };
  // Outer white space goes first, then quotes at both ends. At the end only the double quote is
  // removed, because a space stands before the inner quote. That space is not trimmed again, which
  // leaves "Hi' ".
  console([&] { EXPECT_EQ(translator->translate(std::string("x")), "Hi' "); });

  // The ideographic space U+3000 counts as white space too, so this text is blank and gives an
  // empty result.
  EXPECT_EQ(translator->translate(std::string(" \t\n\u3000")), "");
  // The two requests are those of the earlier calls; the blank text added none.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(TranslationProcessorTest, FailuresReportTheirStep) {
  // A placeholder key passes the settings check, but the client sends nothing.
  const auto placeholder = make(OPENROUTER_PLACEHOLDER_KEY);
  using Failure = std::pair<std::string, std::string>;  // step, message
  // Runs the call with its output captured and returns the step and message of a TranslationError,
  // or "no error" if nothing was thrown. Any other exception type escapes and fails the test.
  const auto failure = [](auto call) -> Failure {
    try {
      console(call);
    } catch (const TranslationError& e) {
      // The step is optional, so an error without one is reported as an empty string.
      return {e.step().value_or(""), e.message()};
    }
    return {"", "no error"};
  };
  // The batch path checks the key before sending, and its error reaches the caller without a
  // fallback to single requests.
  EXPECT_EQ(failure([&] {
              placeholder->translate(Texts{"a", "b"});
            }),
            Failure("process_batch", "OpenRouter API key is not configured"));
  // The single path has no such check of its own: the client's exception is caught and wrapped,
  // hence the different step and the prefix.
  EXPECT_EQ(failure([&] { placeholder->translate(std::string("a")); }),
            Failure("translate",
                    "Unexpected error during translation: OpenRouter API key not configured."));
  EXPECT_TRUE(server.requests().empty());

  // A single text whose request keeps failing.
  const auto translator = make();
  single_reply = [](const std::string&) { return std::string(); };
  // Replaces the fixture's handler, so from here on every request gets a 503, batch prompts
  // included.
  server.set_handler([](const std::string&) { return CannedResponse{503, "busy"}; });
  // Only the step is compared here; the message is left open.
  EXPECT_EQ(failure([&] { translator->translate(std::string("a")); }).first, "translate");
  // In a list, it becomes an "ERROR: " text.
  Texts result;
  // The batch request fails first, so both texts go through the fallback. The blank one gives an
  // empty text and no error although the server refuses everything, because it is never sent.
  console([&] { result = translator->translate(Texts{"a", " "}); });
  // The item number counts from 1, and the failure stays in the list as text, so the other entry
  // is still returned.
  EXPECT_TRUE(result[0].starts_with("ERROR: Error processing item 1: HTTP error 503")) << result[0];
  EXPECT_EQ(result[1], "");
}

}  // namespace
}  // namespace pw
