/*
 * Drives the translation control messages over a real WebSocket and watches what reaches a fake
 * LLM service. A request goes from the client through the dispatcher to the registry, which keeps
 * settings in a temporary folder and the key in a shared in-memory credential. The tests check
 * when changed settings take effect, that they survive a second registry built over the same
 * folder and credential, and that bad values are refused whole. The key must stay out of the
 * replies, the log and the settings file.
 */
#include <gtest/gtest.h>

#include "app/message_table.hpp"
#include "core/files.hpp"
#include "handlers/translation_control.hpp"
#include "support/canned_http_server.hpp"
#include "support/memory_credential.hpp"
#include "support/server_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"
#include "translators/backend_factory.hpp"
#include "translators/litellm_config.hpp"

namespace pw {
namespace {

using test::CannedHttpServer;
using test::WsTestClient;

constexpr const char* kKey = "sk-control-5ecret";

using test::MemoryCredential;

// A registry as the application builds it, over settings kept in a folder
// and a credential store that survive it.
struct Installation {
  explicit Installation(const test::TempDir& dir, std::shared_ptr<CredentialStore> credential)
      : store(std::make_shared<LiteLLMConfigStore>(litellm_config_path(dir.path()), credential)),
        registry(default_backend_factory({.litellm_store = store}), store) {
    // Gives the tests a second backend to switch to, so that litellm is not the active one when it
    // is unloaded.
    registry.load("google");
  }
  // Must stay above `registry`: members are initialised in declaration order, and the registry is
  // built from this pointer.
  std::shared_ptr<LiteLLMConfigStore> store;
  TranslatorRegistry registry;
};

class LiteLLMControlTest : public testing::Test {
 protected:
  // Sends one request and takes the next message as its reply, so no unread message may be
  // waiting. Each reply is also added to `replies` for the later search for the key.
  Json ask(const std::string& request) {
    client.send_text(request);
    Json reply = client.receive();
    replies += reply.dump();
    return reply;
  }
  // The model the fake service was last asked for.
  std::string last_model() { return Json::parse(llm.requests().back().body)["model"]; }

  // Answers each request alike, so the tests tell models apart by the request body and not by the
  // translation.
  CannedHttpServer llm{[](const std::string&) {
    return test::CannedResponse{200, R"({"choices":[{"message":{"content":"Hello"}}]})"};
  }};
  test::TempDir dir;
  // Shared with any second `Installation`, which is how the key outlives the first one.
  std::shared_ptr<MemoryCredential> credential = std::make_shared<MemoryCredential>();
  // The order of these members matters: the dispatcher in `server` works on this registry, and the
  // client needs the server's port. Destruction runs the other way, so the client closes first and
  // the registry goes after the server.
  Installation installation{dir, credential};
  test::ServerHarness server{
      messages_of(std::make_shared<TranslationControlDispatcher>(installation.registry))};
  WsTestClient client{server.port()};
  std::string replies;
};

TEST_F(LiteLLMControlTest, SettingsReachANewInstanceOnlyAndSurviveARestart) {
  // The server sends this message on its own after the connection opens. Left unread, it would be
  // taken as the reply to the first `ask`.
  client.receive_type("file_tree");
  testing::internal::CaptureStdout();
  // Left open after the model member, so each use adds a quoted model and the closing brace.
  const std::string configure = R"({"type":"configure_litellm","api_key":")" + std::string(kKey) +
                                R"(","api_base":")" + llm.base_url() + R"(","model":)";
  // The whole object is compared, so an extra member such as the key would fail here.
  EXPECT_EQ(ask(configure + R"("openai/m1"})"),
            (Json{{"type", "litellm_configured"}, {"success", true}, {"model", "openai/m1"}}));
  EXPECT_EQ(ask(R"({"type":"load_translator","backend":"litellm"})")["success"], true);
  EXPECT_EQ(ask(R"({"type":"set_translator","backend":"litellm"})")["success"], true);
  const std::string translate = R"({"type":"translate","text":"x"})";
  EXPECT_EQ(ask(translate)["translated_text"], "Hello");
  // The provider prefix picks the route and is cut off: "openai/m1" is sent as "m1".
  EXPECT_EQ(last_model(), "m1");
  EXPECT_EQ(llm.requests().back().headers.at("authorization"), std::string("Bearer ") + kKey);

  // New settings wait for the backend to be loaded again.
  ask(configure + R"("openai/m2"})");
  ask(translate);
  EXPECT_EQ(last_model(), "m1");
  // Switching away, unloading and loading again replaces the instance, and the new one reads
  // "openai/m2" from the stored settings.
  ask(R"({"type":"set_translator","backend":"google"})");
  EXPECT_EQ(ask(R"({"type":"unload_translator","backend":"litellm"})")["success"], true);
  ask(R"({"type":"load_translator","backend":"litellm"})");
  ask(R"({"type":"set_translator","backend":"litellm"})");
  ask(translate);
  EXPECT_EQ(last_model(), "m2");

  // A new process finds model, base and key again.
  Installation restarted(dir, credential);
  // This registry has loaded nothing but google so far, so its litellm instance is built from the
  // folder and the credential alone.
  ASSERT_TRUE(restarted.registry.load("litellm"));
  ASSERT_TRUE(restarted.registry.set_active("litellm"));
  EXPECT_EQ(restarted.registry.translate("y"), "Hello");
  EXPECT_EQ(last_model(), "m2");
  EXPECT_EQ(llm.requests().back().headers.at("authorization"), std::string("Bearer ") + kKey);

  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find(kKey), std::string::npos);
  EXPECT_EQ(replies.find(kKey), std::string::npos);
  EXPECT_EQ(read_file(litellm_config_path(dir.path())).find(kKey), std::string::npos);
}

TEST_F(LiteLLMControlTest, ContextSettingsAreStoredCheckedAndKeptWhenAbsent) {
  client.receive_type("file_tree");
  auto config = [&] { return ask(R"({"type":"get_litellm_config"})"); };
  // Read before anything is saved, so these are the built-in defaults.
  Json defaults = config();
  EXPECT_EQ(defaults["context_mode"], "page");
  EXPECT_EQ(defaults["context_pages"], 2);
  EXPECT_EQ(defaults["context_tokens"], 1500);
  EXPECT_EQ(defaults["chunk_segments"], 20);

  // Sets three of the four context options and leaves the tokens at 1500.
  EXPECT_EQ(ask(R"({"type":"configure_litellm","model":"openai/m","context_mode":"bubble",)"
                R"("context_pages":3,"chunk_segments":8})")["success"],
            true);
  // Absent members keep what was stored; model, key and base are replaced as always.
  EXPECT_EQ(ask(R"({"type":"configure_litellm","model":"openai/n","context_tokens":900})")["success"],
            true);
  // The two messages are merged: 900 comes from the second, while "bubble", 3 and 8 remain from
  // the first.
  const Json stored = config();
  EXPECT_EQ(stored["model"], "openai/n");
  EXPECT_EQ(stored["context_mode"], "bubble");
  EXPECT_EQ(stored["context_pages"], 3);
  EXPECT_EQ(stored["context_tokens"], 900);
  EXPECT_EQ(stored["chunk_segments"], 8);
  // A new process reads them back from the settings file.
  Installation restarted(dir, credential);
  EXPECT_EQ(restarted.registry.context_settings(),
            (ContextSettings{.mode = "bubble", .pages = 3, .tokens = 900, .chunk_segments = 8}));

  // An unknown word, zero, a fraction, a number in quotes and a negative number, each with the
  // exact error text that names the member.
  const struct {
    const char* members;
    const char* error;
  } refused[] = {
      {R"("context_mode":"book")", "Invalid 'context_mode': expected \"page\" or \"bubble\""},
      {R"("context_pages":0)", "Invalid 'context_pages': expected a positive integer"},
      {R"("context_tokens":1.5)", "Invalid 'context_tokens': expected a positive integer"},
      {R"("chunk_segments":"20")", "Invalid 'chunk_segments': expected a positive integer"},
      {R"("context_pages":-2)", "Invalid 'context_pages': expected a positive integer"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.members);
    // Each message also carries a valid new model, so storing part of a refused message would show
    // up in the model read after the loop.
    const Json reply =
        ask(std::string(R"({"type":"configure_litellm","model":"openai/x",)") + c.members + "}");
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_EQ(reply["code"], "bad_request");
  }
  EXPECT_EQ(config()["model"], "openai/n");  // a refused message changes nothing
}

}  // namespace
}  // namespace pw
