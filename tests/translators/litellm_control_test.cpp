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
    registry.load("google");
  }
  std::shared_ptr<LiteLLMConfigStore> store;
  TranslatorRegistry registry;
};

class LiteLLMControlTest : public testing::Test {
 protected:
  Json ask(const std::string& request) {
    client.send_text(request);
    Json reply = client.receive();
    replies += reply.dump();
    return reply;
  }
  // The model the fake service was last asked for.
  std::string last_model() { return Json::parse(llm.requests().back().body)["model"]; }

  CannedHttpServer llm{[](const std::string&) {
    return test::CannedResponse{200, R"({"choices":[{"message":{"content":"Hello"}}]})"};
  }};
  test::TempDir dir;
  std::shared_ptr<MemoryCredential> credential = std::make_shared<MemoryCredential>();
  Installation installation{dir, credential};
  test::ServerHarness server{
      messages_of(std::make_shared<TranslationControlDispatcher>(installation.registry))};
  WsTestClient client{server.port()};
  std::string replies;
};

TEST_F(LiteLLMControlTest, SettingsReachANewInstanceOnlyAndSurviveARestart) {
  client.receive_type("file_tree");
  testing::internal::CaptureStdout();
  const std::string configure = R"({"type":"configure_litellm","api_key":")" + std::string(kKey) +
                                R"(","api_base":")" + llm.base_url() + R"(","model":)";
  EXPECT_EQ(ask(configure + R"("openai/m1"})"),
            (Json{{"type", "litellm_configured"}, {"success", true}, {"model", "openai/m1"}}));
  EXPECT_EQ(ask(R"({"type":"load_translator","backend":"litellm"})")["success"], true);
  EXPECT_EQ(ask(R"({"type":"set_translator","backend":"litellm"})")["success"], true);
  const std::string translate = R"({"type":"translate","text":"x"})";
  EXPECT_EQ(ask(translate)["translated_text"], "Hello");
  EXPECT_EQ(last_model(), "m1");
  EXPECT_EQ(llm.requests().back().headers.at("authorization"), std::string("Bearer ") + kKey);

  // New settings wait for the backend to be loaded again.
  ask(configure + R"("openai/m2"})");
  ask(translate);
  EXPECT_EQ(last_model(), "m1");
  ask(R"({"type":"set_translator","backend":"google"})");
  EXPECT_EQ(ask(R"({"type":"unload_translator","backend":"litellm"})")["success"], true);
  ask(R"({"type":"load_translator","backend":"litellm"})");
  ask(R"({"type":"set_translator","backend":"litellm"})");
  ask(translate);
  EXPECT_EQ(last_model(), "m2");

  // A new process finds model, base and key again.
  Installation restarted(dir, credential);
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

}  // namespace
}  // namespace pw
