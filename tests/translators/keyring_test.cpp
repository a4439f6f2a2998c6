// Runs under with_keyring.sh: a private session bus with an unlocked keyring.
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "support/canned_http_server.hpp"
#include "support/temp_dir.hpp"
#include "translators/backend_factory.hpp"
#include "translators/credential_store.hpp"
#include "translators/litellm_config.hpp"

namespace pw {
namespace {

// A recognisable value, so the checks below can search the settings file and the captured output
// for it.
constexpr const char* kKey = "sk-keyring-5ecret";

TEST(Keyring, KeepsTheKeyAcrossInstances) {
  {
    // This instance is gone before `again` is built, so a key held only in its memory could not be
    // found later.
    SecretServiceCredential credential("pagewright-keyring-test", "Pagewright test entry");
    EXPECT_EQ(credential.lookup(), std::nullopt);
    credential.store(kKey);
    // Fatal, because a credential that fell back to memory has nothing to pass on and the later
    // checks would mislead.
    ASSERT_TRUE(credential.uses_secret_service());
  }
  SecretServiceCredential again("pagewright-keyring-test", "Pagewright test entry");
  EXPECT_EQ(again.lookup(), kKey);
  // A lookup under another entry name must not return this key.
  EXPECT_EQ(SecretServiceCredential("another-entry", "Other").lookup(), std::nullopt);
  again.remove();
  EXPECT_EQ(again.lookup(), std::nullopt);
  EXPECT_TRUE(again.uses_secret_service());
}

TEST(Keyring, ARestartedRegistryFindsItsSettingsAndKey) {
  test::CannedHttpServer llm{[](const std::string&) {
    return test::CannedResponse{200, R"({"choices":[{"message":{"content":"Hello"}}]})"};
  }};
  test::TempDir dir;
  testing::internal::CaptureStdout();
  // Builds a new settings store, credential and registry for the body and drops them when it
  // returns. Only the folder and the keyring carry over between two calls, which is how a restart
  // is imitated.
  auto run = [&](const std::function<void(TranslatorRegistry&)>& body) {
    auto store = std::make_shared<LiteLLMConfigStore>(
        litellm_config_path(dir.path()),
        std::make_shared<SecretServiceCredential>("litellm", "Pagewright LLM service API key"));
    TranslatorRegistry registry(default_backend_factory({.litellm_store = store}), store);
    body(registry);
  };
  run([&](TranslatorRegistry& registry) {
    registry.set_litellm_config({"openai/kept", kKey, llm.base_url()});
  });
  run([&](TranslatorRegistry& registry) {
    ASSERT_TRUE(registry.load("litellm"));
    ASSERT_TRUE(registry.set_active("litellm"));
    EXPECT_EQ(registry.translate("x"), "Hello");
  });
  const auto request = llm.requests().back();
  EXPECT_EQ(request.headers.at("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(read_file(litellm_config_path(dir.path())).find(kKey), std::string::npos);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find(kKey), std::string::npos);
  // That text is logged when the key falls back to memory, so its absence shows that the keyring
  // took it.
  EXPECT_EQ(log.find("kept for this run only"), std::string::npos) << log;
}

}  // namespace
}  // namespace pw
