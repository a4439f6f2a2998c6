/*
 * Checks that LLM settings are split on saving, with the model, base address and context options
 * going to a JSON file and the API key to a credential store, and joined again on loading. The
 * fixture makes a new settings store for each call over one folder and one in-memory credential,
 * so a value that comes back must have passed through one of those two. Further tests cover
 * damaged files, failed writes, a translator that borrows the stored settings, and the
 * credential's fallback to memory.
 */
#include "translators/litellm_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/files.hpp"
#include "support/memory_credential.hpp"
#include "support/temp_dir.hpp"
#include "translators/litellm_translator.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;

using test::MemoryCredential;

class LiteLLMConfigTest : public testing::Test {
 protected:
  fs::path file() const { return dir.path() / "translators" / "litellm_config.json"; }
  // Nothing cached in one store can reach the next, so a save followed by a load really goes
  // through the file and the credential.
  LiteLLMConfigStore store() { return LiteLLMConfigStore(file(), credential); }

  test::TempDir dir;
  std::shared_ptr<MemoryCredential> credential = std::make_shared<MemoryCredential>();
};

TEST_F(LiteLLMConfigTest, AContextSettingOutOfRangeInTheFileKeepsItsDefault) {
  test::write_file(file(), R"({"model":"m","context_mode":"bubble","context_pages":0,)"
                           R"("context_tokens":"many","chunk_segments":7})");
  // Pages and tokens are left out here and so take their defaults, because 0 and "many" are
  // refused one by one while the valid mode and the 7 beside them are kept.
  const ContextSettings expected{.mode = "bubble", .chunk_segments = 7};
  EXPECT_EQ(store().load().context, expected);
  EXPECT_EQ(store().load_context(), expected);
}

TEST_F(LiteLLMConfigTest, KeepsModelAndBaseInTheFileAndTheKeyOutOfIt) {
  EXPECT_EQ(store().load().model, "");
  store().save({"openai/gpt-4o", "sk-abc", "http://127.0.0.1:9/v1"});
  // Compared byte for byte, which fixes the member order, the indent and the missing final
  // newline. The context options were not given in the save, yet their defaults are written out.
  EXPECT_EQ(read_file(file()),
            "{\n  \"model\": \"openai/gpt-4o\",\n  \"api_base\": \"http://127.0.0.1:9/v1\",\n"
            "  \"context_mode\": \"page\",\n  \"context_pages\": 2,\n  \"context_tokens\": 1500,\n"
            "  \"chunk_segments\": 20\n}");
  EXPECT_EQ(credential->secret, "sk-abc");
  const LiteLLMSettings loaded = store().load();
  EXPECT_EQ(loaded.model, "openai/gpt-4o");
  EXPECT_EQ(loaded.api_key, "sk-abc");
  EXPECT_EQ(loaded.api_base, "http://127.0.0.1:9/v1");

  store().save({"m", "", ""});  // an empty key removes the entry
  // Removal leaves the secret unset, which differs from storing an empty string, though a load
  // reports both as an empty key.
  EXPECT_FALSE(credential->secret);
  EXPECT_EQ(store().load().api_key, "");
}

TEST_F(LiteLLMConfigTest, AKeyLeftInAnOlderFileIsReadThenMovedOut) {
  fs::create_directories(file().parent_path());
  write_file_atomically(file(),
                        R"({"model": "openrouter/auto", "api_key": "sk-old", "api_base": ""})");
  // The credential is still empty at this point, so the key can only have come from the file.
  LiteLLMSettings loaded = store().load();
  EXPECT_EQ(loaded.model, "openrouter/auto");
  EXPECT_EQ(loaded.api_key, "sk-old");
  store().save(loaded);
  EXPECT_EQ(read_file(file()).find("sk-old"), std::string::npos);
  // The file has just been shown not to hold the key, so this load must get it from the
  // credential.
  EXPECT_EQ(store().load().api_key, "sk-old");

  // The store's key wins over one a file still holds.
  write_file_atomically(file(), R"({"model": "m", "api_key": "sk-stale"})");
  EXPECT_EQ(store().load().api_key, "sk-old");
}

TEST_F(LiteLLMConfigTest, BadFilesGiveEmptySettingsAndWriteFailuresAreOnlyLogged) {
  // Set beforehand to show that an unreadable file costs the model name but not the key.
  credential->secret = "sk-kept";
  fs::create_directories(file().parent_path());
  testing::internal::CaptureStdout();
  // Broken syntax, valid JSON that is not an object, and a file with no content.
  for (const char* content : {"{not json", "[1, 2]", ""}) {
    write_file_atomically(file(), content);
    const LiteLLMSettings loaded = store().load();
    EXPECT_EQ(loaded.model, "") << content;
    EXPECT_EQ(loaded.api_key, "sk-kept") << content;
  }
  // The folder cannot be created where a file stands.
  fs::remove_all(file().parent_path());
  write_file_atomically(file().parent_path(), "a file, not a folder");
  store().save({"m", "sk-new", ""});
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("litellm_translator: could not load config: "), std::string::npos) << log;
  EXPECT_NE(log.find("litellm_translator: could not save config: "), std::string::npos) << log;
  // The key reaches the credential even though writing the settings file failed.
  EXPECT_EQ(credential->secret, "sk-new");
  EXPECT_EQ(log.find("sk-new"), std::string::npos);
}

TEST_F(LiteLLMConfigTest, ABackendWithoutAModelTakesTheStoredSettings) {
  LiteLLMConfigStore settings = store();
  settings.save({"openai/stored", "sk-stored", "http://127.0.0.1:9/v1"});
  // An empty model makes the translator take the stored settings, and `model()` reports them
  // before activation. The translator gets a pointer to `settings`, which is declared first and so
  // outlives it.
  LiteLLMTranslator translator({"", "", ""}, "auto", "en", &settings);
  EXPECT_EQ(translator.model(), "openai/stored");
  EXPECT_TRUE(translator.activate());
}

// Without a session bus the key is kept for this run only. Every test runs in
// a process of its own, so pointing the bus address nowhere affects only this one.
TEST(SecretServiceCredential, FallsBackToMemoryWithoutASessionBus) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  // Capture starts before the credential is used, so the fallback message cannot be missed.
  testing::internal::CaptureStdout();
  SecretServiceCredential credential("pagewright-test", "Pagewright test entry");
  credential.store("sk-memory-only");
  EXPECT_FALSE(credential.uses_secret_service());
  EXPECT_EQ(credential.lookup(), "sk-memory-only");
  credential.remove();
  EXPECT_EQ(credential.lookup(), std::nullopt);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("the API key is kept for this run only"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-memory-only"), std::string::npos);
}

}  // namespace
}  // namespace pw
