// A batch of segments against a chat service on loopback that misbehaves as
// models do: every case must end with each segment holding its own
// translation (or the usual error), after the number of requests the
// fallback rules give.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "core/json.hpp"
#include "support/canned_http_server.hpp"
#include "translators/litellm_translator.hpp"
#include "translators/segment_batch.hpp"

namespace pw {
namespace {

using test::CannedHttpServer;
using test::CannedResponse;
using test::RecordedRequest;

// One batch request as the service read it.
struct Asked {
  std::vector<Json> segments;  // [{"id", "text"}]
  // The service copies this out of the user message as it came. It is an empty list or similar
  // when the caller passed no context, so behaviours should not index into it.
  Json context;
  int number = 0;  // 1 for the first request of the case
};
// How the service answers: the content of its reply.
using Behaviour = std::function<std::string(const Asked&)>;

// Builds the reply of a model that behaves: each id is kept and each text is wrapped, so
// {"id":1,"text":"a"} comes back as {"id":1,"text":"T(a)"}. The faulty behaviours below start from
// this and alter the segments going in or the JSON coming out.
std::string items(const std::vector<Json>& segments) {
  // An explicit array, so that no segments would still give [] and not null.
  Json translations = Json::array();
  for (const Json& segment : segments)
    translations.push_back(
        {{"id", segment["id"]}, {"text", "T(" + segment["text"].get<std::string>() + ")"}});
  return Json{{"translations", translations}}.dump();
}
std::string right(const Asked& asked) {
  return items(asked.segments);
}
// Works on its own copy, so the recorded request stays whole. The list must not be empty, as
// pop_back needs an element.
std::vector<Json> without_last(std::vector<Json> segments) {
  segments.pop_back();
  return segments;
}

// Checks the shape of each request, then lets the behaviour choose the content of the reply.
// Requests are answered while the test thread waits inside the translator, so the lock guards what
// both sides touch.
class ChatService {
 public:
  // A null behaviour is allowed and stands for an engine that answers every request with status
  // 500.
  explicit ChatService(Behaviour behaviour) : behaviour_(std::move(behaviour)) {}

  std::string base_url() const { return server_.base_url() + "/v1"; }
  int requests() const { return static_cast<int>(server_.requests().size()); }
  // Counts from 0, unlike Asked::number; at() throws when fewer requests were made.
  Json body(int n) const { return Json::parse(server_.requests().at(static_cast<size_t>(n)).body); }
  // What in the requests broke the promised shape; empty when nothing did.
  std::string shape_faults() const {
    std::lock_guard guard(lock_);
    return faults_;
  }

 private:
  CannedResponse answer(const RecordedRequest& request) {
    // Held for the whole answer, the behaviour's call included. A behaviour must therefore not
    // call shape_faults(), which takes the same non-recursive mutex.
    std::lock_guard guard(lock_);
    const Json body = Json::parse(request.body);
    const Json& messages = body["messages"];
    const std::string system = messages.front()["content"];
    const std::string user = messages.back()["content"];
    // Faults add up over all requests of a case, so one comparison with "" at the end covers the
    // halved and repeated requests too.
    auto fault = [&](const std::string& what) { faults_ += what + "; "; };
    if (messages.size() != 2 || messages.front()["role"] != "system" ||
        messages.back()["role"] != "user")
      fault("not one system and one user message");
    if (system.find("from Japanese to English") == std::string::npos ||
        system.find("never merge, split or drop") == std::string::npos)
      fault("instructions missing");
    // The request object runs from the first brace to the end of the message. Prose before it must
    // hold no brace, and text after it would make the parse throw.
    const Json sent = Json::parse(user.substr(user.find('{')));
    if (!user.ends_with("}") || !sent.contains("context") || !sent.contains("segments"))
      fault("user message does not end with the request object");
    const Json& schema = body["response_format"]["json_schema"]["schema"];
    // The limit has to follow the batch as it shrinks: 4 for the whole, 2 for a half, 1 for a
    // single segment.
    if (schema["properties"]["translations"]["maxItems"] != sent["segments"].size())
      fault("schema does not fix the item count");
    // Comes after the shape checks, so a request to a failing engine is still checked, but before
    // number_ is raised.
    if (behaviour_ == nullptr) return {500, R"({"error":{"message":"engine down"}})"};
    Asked asked{.segments = sent["segments"], .context = sent["context"], .number = ++number_};
    // Each reply reports the same 7 and 3 tokens, which lets the test work out the expected usage
    // from the request count alone.
    const Json reply = {
        {"choices", Json::array({{{"message", {{"content", behaviour_(asked)}}}}})},
        {"usage", {{"prompt_tokens", 7}, {"completion_tokens", 3}}}};
    return {200, reply.dump()};
  }

  Behaviour behaviour_;
  int number_ = 0;
  mutable std::mutex lock_;
  std::string faults_;
  // Declared last because its handler uses the members above: they exist before the server can
  // call answer(), and the server is destroyed before they are.
  CannedHttpServer server_{[this](const RecordedRequest& request) { return answer(request); }};
};

LiteLLMTranslator translator_for(const ChatService& service) {
  LiteLLMTranslator translator({.model = "openai/fake", .api_key = "", .api_base = service.base_url()},
                               "Japanese", "English");
  // The tests use the translator directly, without a registry to activate it.
  translator.activate();
  return translator;
}

// The ids equal the positions counted from 1, and the merged pair case relies on "b" having id 2.
const std::vector<Segment> kFour = {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}};
const std::vector<std::string> kTranslated = {"T(a)", "T(b)", "T(c)", "T(d)"};

// Each row pairs a kind of reply with the number of requests it must cost. A refused batch is
// asked once more, then halved, and each half starts over; a good reply ends its branch at once.
TEST(SegmentBatch, EveryTranslationLandsInItsOwnSegmentWhateverTheReply) {
  const struct {
    const char* name;
    Behaviour behaviour;
    int requests;
  } cases[] = {
      {"right", right, 1},
      {"code-fenced", [](const Asked& a) { return "```json\n" + right(a) + "\n```"; }, 1},
      {"shuffled ids",
       [](const Asked& a) {
         // The ids come back as 4, 3, 2, 1, so filling the segments by position would put T(d)
         // into the first.
         return items(std::vector<Json>(a.segments.rbegin(), a.segments.rend()));
       },
       1},
      {"a missing id, once",
       [](const Asked& a) { return a.number == 1 ? items(without_last(a.segments)) : right(a); },
       2},
      {"a duplicate id, once",
       [](const Asked& a) {
         // The reply has ids 1, 2, 3, 4, 1. Both items for id 1 carry the same text, yet the reply
         // is refused and asked for again.
         std::vector<Json> twice = a.segments;
         twice.push_back(a.segments.front());
         return a.number == 1 ? items(twice) : right(a);
       },
       2},
      {"an extra id, once",
       [](const Asked& a) {
         // All four wanted items are there; the unknown id alone makes the reply unusable.
         std::vector<Json> extra = a.segments;
         extra.push_back({{"id", 99}, {"text", "x"}});
         return a.number == 1 ? items(extra) : right(a);
       },
       2},
      // The model merges the first two whenever it sees both: the batch is
      // asked twice, halved, the pair asked twice and split; the other half is right.
      {"a merged pair",
       [](const Asked& a) {
         // The size test guards the index. The half with ids 3 and 4 has 4 in second place, so it
         // is answered rightly, as are single segments.
         if (a.segments.size() < 2 || a.segments[1]["id"] != 2) return right(a);
         // Dropping the first segment and giving its id to the next one leaves ids 1, 3, 4 for the
         // whole batch and only 1 for the pair, so id 2 is missing both times.
         std::vector<Json> merged(a.segments.begin() + 1, a.segments.end());
         merged.front()["text"] = "a b";
         Json out = Json::parse(items(merged));
         out["translations"][0]["id"] = 1;
         out["translations"][0]["text"] = "T(a) T(b)";
         return out.dump();
       },
       2 + 2 + 2 + 1},
      // Never JSON: halved down to single segments, whose plain text is taken.
      {"plain text",
       [](const Asked& a) {
         // The whole batch yields "T(a)T(b)T(c)T(d)", which cannot be divided by id; a single
         // segment yields just "T(a)", the wanted translation.
         std::string text;
         for (const Json& s : a.segments) text += "T(" + s["text"].get<std::string>() + ")";
         return text;
       },
       2 + 2 + 2 + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service and translator for each row, so that request numbers and usage start from
    // zero.
    ChatService service(c.behaviour);
    LiteLLMTranslator translator = translator_for(service);
    EXPECT_EQ(translator.translate_segments(kFour, {}, {"ja", "en"}, {}), kTranslated);
    EXPECT_EQ(service.requests(), c.requests);
    EXPECT_EQ(service.shape_faults(), "");
    const TranslationUsage usage = translator.take_usage();
    EXPECT_EQ(usage.requests, c.requests);
    // Refused replies count as well: the plain text row makes 10 requests and must report 70
    // tokens.
    EXPECT_EQ(usage.tokens_in, 7 * c.requests);
    EXPECT_TRUE(usage.reported);
  }
}

TEST(SegmentBatch, RepliesThatNeverServeEndInTheUsualError) {
  // Status 200 with empty content, so the request succeeds and only the reply is unusable. This
  // takes the path of repeating and halving.
  ChatService empty([](const Asked&) { return std::string(); });
  LiteLLMTranslator translator = translator_for(empty);
  try {
    translator.translate_segments(kFour, {}, {"ja", "en"}, {});
    FAIL() << "an empty reply was used";
  } catch (const CodedError& e) {
    EXPECT_EQ(e.code(), ErrorCode::engine_failed);
    EXPECT_NE(std::string(e.what()).find("segment 1 could not be used: empty reply"),
              std::string::npos)
        << e.what();
  }
  // The whole batch twice, its first half twice, then its first segment twice.
  EXPECT_EQ(empty.requests(), 6);

  ChatService down(nullptr);
  LiteLLMTranslator failing = translator_for(down);
  EXPECT_THROW(failing.translate_segments(kFour, {}, {"ja", "en"}, {}), CodedError);
  // An engine error is not a bad reply: it ends the call at once, with no repeat and no halving.
  EXPECT_EQ(down.requests(), 1);
}

TEST(SegmentBatch, TheRequestCarriesContextAndOnlyTheBatchsTerms) {
  ChatService service(right);
  LiteLLMTranslator translator = translator_for(service);
  const Glossary terms = {{"\u30a2\u30ea\u30b9", "Alice", ""}};
  // The first text holds the term with one more character after it, so the term has to be found
  // inside a text and not only as the whole of it.
  const std::vector<Segment> page = {{1, "\u30a2\u30ea\u30b9\u3060"}, {2, "\u3046\u3093"}};
  translator.translate_segments(page, {{"\u524d", "Before"}}, {"ja", "en"}, terms);
  const Json sent = service.body(0);
  const std::string system = sent["messages"][0]["content"];
  EXPECT_NE(system.find("\u30a2\u30ea\u30b9 \u2192 Alice"), std::string::npos);
  const std::string user = sent["messages"][1]["content"];
  // Compared as parsed JSON, so spacing does not matter, but an additional field or a changed id
  // would fail.
  EXPECT_EQ(Json::parse(user.substr(user.find('{'))),
            (Json{{"context", {{{"text", "\u524d"}, {"translation", "Before"}}}},
                  {"segments",
                   {{{"id", 1}, {"text", "\u30a2\u30ea\u30b9\u3060"}},
                    {{"id", 2}, {"text", "\u3046\u3093"}}}}}));
}

TEST(SegmentBatch, ReadsRepliesStrictlyByIds) {
  const std::vector<Segment> two = {{1, "a"}, {2, "b"}};
  const struct {
    const char* reply;
    const char* fault;
  } cases[] = {
      {R"({"translations":[{"id":2,"text":"B"},{"id":1,"text":"A"}]})", ""},
      {R"(Here it is: {"translations":[{"id":"1","text":"A"},{"id":"2","text":"B"}]})", ""},
      {R"({"translations":[{"id":1,"text":"A"}]})", "missing id 2"},
      {R"({"translations":[{"id":1,"text":"A"},{"id":1,"text":"B"}]})", "duplicate id 1"},
      {R"({"translations":[{"id":1,"text":"A"},{"id":3,"text":"B"}]})", "unknown id 3"},
      {R"({"translations":[{"id":1,"text":"A"},{"id":2,"text":7}]})",
       "item 2 is not an id with a text"},
      {R"({"result":"A"})", "no \"translations\" list"},
      {"A and B", "not JSON"},
      {"  ", "empty reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const BatchReading reading = read_batch_reply(c.reply, two);
    // An empty fault means the reply can be used. Items are counted from 1 in the message: the
    // text 7 sits at index 1 and is reported as item 2.
    EXPECT_EQ(reading.fault, c.fault);
    if (reading.fault.empty()) {
      // Translations follow the order of the segments, so the first row, with ids 2 and 1, still
      // reads A, B. The second row shows that ids in quotes and prose before the object are
      // accepted.
      EXPECT_EQ(reading.translations, (std::vector<std::string>{"A", "B"}));
    }
  }
}

}  // namespace
}  // namespace pw
