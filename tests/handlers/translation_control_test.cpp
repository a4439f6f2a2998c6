/*
 * Drives the translator messages end to end: a WebSocket client sends JSON to a server whose
 * translator registry calls a canned HTTP server in place of the public engine. A test sets the
 * engine's answer through `next`, sends a request, and compares the reply or the URL the engine
 * was asked for. The server sends a file_tree message on connection, which has to be taken first,
 * since ask returns the very next message whatever its type.
 */
#include "handlers/translation_control.hpp"

#include <gtest/gtest.h>

#include "app/message_table.hpp"
#include "support/canned_http_server.hpp"
#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"
#include "translators/backend_factory.hpp"

namespace pw {
namespace {

using test::CannedHttpServer;
using test::CannedResponse;
using test::WsTestClient;
using namespace std::chrono_literals;

// Member order matters: google's lambda reads next, registry needs google's URL, the dispatcher
// needs registry, and client needs the server's port. Destruction runs the other way, so the
// server goes before what it uses.
class TranslationControlTest : public testing::Test {
 protected:
  TranslationControlTest() { registry.load("google"); }

  Json ask(WsTestClient& client, const std::string& request) {
    client.send_text(request);
    return client.receive();
  }

  CannedResponse next{200, "<div class=\"t0\">Bonjour</div>"};
  CannedHttpServer google{[this](const std::string&) { return next; }};
  TranslatorRegistry registry{default_backend_factory({.google_base_url = google.base_url()}),
                              std::make_shared<InMemorySettingsStore>()};
  test::ServerHarness server{messages_of(std::make_shared<TranslationControlDispatcher>(registry))};
  WsTestClient client{server.port()};
};

// The defaults describe the state the fixture starts in. `backend` is the one the request named,
// while the active backend is fixed at google because no request in these tests changes it.
Json status(bool success, const char* action, const char* backend,
            std::vector<std::string> loaded = {"google"}, const char* source = "auto",
            const char* target = "en") {
  return Json{
      {"type", "translator_status"}, {"success", success},         {"action", action},
      {"backend", backend},          {"active_backend", "google"}, {"loaded_backends", loaded},
      {"source_lang", source},       {"target_lang", target},
      {"apertium_pairs", Json::array()}};  // this registry reads no Apertium pairs
}

TEST_F(TranslationControlTest, TranslatesAndEchoesTheRequestId) {
  client.receive_type("file_tree");
  EXPECT_EQ(
      ask(client, R"({"type":"translate","text":"Hello","target_lang":"French","request_id":7})"),
      (Json{{"type", "translation_result"},
            {"translated_text", "Bonjour"},
            {"original_text", "Hello"},
            {"request_id", 7}}));
  EXPECT_EQ(google.targets().back(), "/m?tl=fr&sl=auto&q=Hello");
  // Missing text is not an error: it gives an empty result, and a missing request_id comes back as
  // an empty string.
  EXPECT_EQ(ask(client, R"({"type":"translate"})"), (Json{{"type", "translation_result"},
                                                          {"translated_text", ""},
                                                          {"original_text", ""},
                                                          {"request_id", ""}}));
  next = {500, ""};
  Json error = ask(client, R"({"type":"translate","text":"Hello","request_id":"r1"})");
  EXPECT_EQ(error["type"], "translation_error");
  EXPECT_EQ(error["request_id"], "r1");
  // The id is echoed with its JSON type kept, here the array [1], even when the request is
  // refused.
  EXPECT_EQ(ask(client, R"({"type":"translate","text":5,"request_id":[1]})"),
            (Json{{"type", "translation_error"},
                  {"error", "Invalid 'text': expected a string"},
                  {"code", "bad_request"},
                  {"request_id", {1}}}));
}

TEST_F(TranslationControlTest, ManagesBackendsAndThePair) {
  client.receive_type("file_tree");
  EXPECT_EQ(ask(client, R"({"type":"get_translator_status"})"), status(true, "status", "google"));
  // A refused load says why, after the members of every status reply.
  Json refused = status(false, "loaded", "offline");
  refused["error"] = "No model file configured";
  refused["code"] = "model_missing";
  EXPECT_EQ(ask(client, R"({"type":"load_translator","backend":"offline"})"), refused);
  EXPECT_EQ(ask(client, R"({"type":"unload_translator","backend":"google"})"),
            status(false, "unloaded", "google"));
  EXPECT_EQ(ask(client, R"({"type":"set_translator","backend":"offline"})"),
            status(false, "activated", "offline"));
  EXPECT_EQ(ask(client, R"({"type":"set_translator"})"), status(true, "activated", "google"));
  EXPECT_EQ(ask(client, R"({"type":"load_translator","backend":3})"),
            (Json{{"type", "translator_error"},
                  {"error", "Invalid 'backend': expected a string"},
                  {"code", "bad_request"},
                  {"backend", 3}}));
  // Language names and codes are both accepted and normalized: Japanese becomes ja and zh-CN
  // becomes zh-cn. The status below reports the stored pair.
  EXPECT_EQ(
      ask(client, R"({"type":"change_language","source_lang":"Japanese","target_lang":"zh-CN"})"),
      (Json{{"type", "language_changed"}, {"source_lang", "ja"}, {"target_lang", "zh-cn"}}));
  EXPECT_EQ(ask(client, R"({"type":"get_translator_status"})"),
            status(true, "status", "google", {"google"}, "ja", "zh-cn"));
}

TEST_F(TranslationControlTest, StoresLLMSettingsWithoutShowingTheKey) {
  client.receive_type("file_tree");
  // gtest redirects stdout for the whole process, so what the server prints is captured too. The
  // capture has to last until the reply is in.
  testing::internal::CaptureStdout();
  Json reply = ask(client, R"({"type":"configure_litellm","model":"m1","api_key":"sk-secret"})");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(reply, (Json{{"type", "litellm_configured"}, {"success", true}, {"model", "m1"}}));
  EXPECT_EQ(log.find("sk-secret"), std::string::npos);
  Json refused = ask(client, R"({"type":"configure_litellm","model":"m1","api_base":false})");
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["error"], "Invalid 'api_base': expected a string");
}

// Four requests go out before any reply is read. The two that need no translation still wait their
// turn behind the first one on this connection.
TEST_F(TranslationControlTest, RepliesKeepTheOrderOfRequests) {
  client.receive_type("file_tree");
  client.send_text(R"({"type":"translate","text":"a","request_id":1})");
  client.send_text(R"({"type":"get_translator_status"})");
  client.send_text(R"({"type":"change_language","target_lang":"de"})");
  client.send_text(R"({"type":"translate","text":"b","request_id":2})");
  EXPECT_EQ(client.receive()["request_id"], 1);
  EXPECT_EQ(client.receive()["type"], "translator_status");
  EXPECT_EQ(client.receive()["type"], "language_changed");
  EXPECT_EQ(client.receive()["request_id"], 2);
}

// The order kept above holds within one connection. Here the status and the tree are asked for on
// two others while the first one translates.
TEST_F(TranslationControlTest, StatusNeverWaitsForARunningTranslation) {
  WsTestClient asking(server.port());
  WsTestClient browsing(server.port());
  client.receive_type("file_tree");
  asking.receive_type("file_tree");
  browsing.receive_type("file_tree");
  next.delay = 1500ms;
  client.send_text(R"({"type":"translate","text":"slow","request_id":1})");
  // Waits up to 2.5 seconds (500 times 5 ms) for the engine to see the request, so that the
  // translation is under way before the others ask.
  for (int i = 0; i < 500 && google.targets().empty(); ++i) std::this_thread::sleep_for(5ms);
  asking.send_text(R"({"type":"get_translator_status"})");
  browsing.send_text(R"({"type":"refresh"})");
  // Each wait is limited to 1 second, below the engine's delay of 1.5 seconds. Both together could
  // outlast it, so the check below that the translation has not replied yet is needed as well.
  EXPECT_EQ(browsing.receive(1s)["type"], "file_tree");
  EXPECT_EQ(asking.receive(1s)["type"], "translator_status");
  EXPECT_EQ(client.try_receive(0ms), std::nullopt);  // still translating
  EXPECT_EQ(client.receive()["type"], "translation_result");
}

}  // namespace
}  // namespace pw
