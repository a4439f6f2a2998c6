/*
 * Runs the offline translator on small GGUF models and checks prompts, limits, load failures and
 * memory use. The first tests use the class directly: activate, format or translate, then unload.
 * The fixture at the end puts a registry and a WebSocket server in front of it and loads a larger
 * model through control messages, so that the memory taken and given back can be measured against
 * the file's size. Generated text is not compared with a fixed translation; the tests look at
 * token counts, the shape of the output and log or error texts instead.
 */
#include "translators/offline_translator.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/message_table.hpp"
#include "core/files.hpp"
#include "handlers/translation_control.hpp"
#include "support/server_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"
#include "translators/backend_factory.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;

// The folder comes from the build as a macro, so the tests do not depend on the working directory.
const fs::path kModels = PW_TEST_MODELS_DIR;
const std::string kJapanese = "\u3053\u3093\u306b\u3061\u306f";

TEST(OfflineTranslator, RendersTheModelsTemplateAndGeneratesWithinTheLimit) {
  OfflineTranslator translator("auto", "en", kModels / "tiny-llama.gguf", {.max_new_tokens = 12});
  ASSERT_TRUE(translator.activate());
  // The prompt ends with an opened assistant turn, so what the model writes next is the
  // translation. "auto" appears as Japanese.
  EXPECT_EQ(translator.format_prompt(kJapanese),
            "<|system|>\nYou are a translator. Only output the translated text, nothing "
            "else.<|end|>\n<|user|>\nTranslate from Japanese to English: " +
                kJapanese + "<|end|>\n<|assistant|>\n");
  translator.translate(kJapanese);
  // The lower bound shows that the model really ran, and the upper one that the limit of 12 was
  // kept.
  EXPECT_GT(translator.generated_tokens(), 0);
  EXPECT_LE(translator.generated_tokens(), 12);
  EXPECT_EQ(translator.translate(""), "");

  // A language change only changes the prompt.
  EXPECT_EQ(translator.change_target_language("fr"), "fr");
  // Still active, so the model need not be loaded again for the next `translate`.
  EXPECT_TRUE(translator.is_active());
  // With "auto" as the source the prompt says Japanese even for a Latin letter, so the name does
  // not follow the script of the text.
  EXPECT_NE(translator.format_prompt("x").find("Translate from Japanese to French: x"),
            std::string::npos);
  translator.translate("x");

  translator.unload();
  EXPECT_FALSE(translator.is_active());
  EXPECT_THROW(translator.translate("x"), std::runtime_error);
}

TEST(OfflineTranslator, FallsBackToChatMLWithoutATemplate) {
  OfflineTranslator translator("ja", "de", kModels / "tiny-llama-plain.gguf");
  ASSERT_TRUE(translator.activate());
  // ChatML marks each turn with im_start and im_end, and it is used here because this model file
  // brings no template of its own.
  EXPECT_EQ(translator.format_prompt("x"),
            "<|im_start|>system\nYou are a translator. Only output the translated text, nothing "
            "else.<|im_end|>\n<|im_start|>user\nTranslate from Japanese to German: "
            "x<|im_end|>\n<|im_start|>assistant\n");
}

TEST(OfflineTranslator, RefusesFilesThatAreNotModels) {
  test::TempDir dir;
  // Holds the bytes of a working model, from which the damaged files are cut or altered.
  const std::string model = read_file(kModels / "tiny-llama.gguf");
  write_file_atomically(dir.path() / "empty.gguf", "");
  write_file_atomically(dir.path() / "text.gguf", "this is not a model at all");
  write_file_atomically(dir.path() / "truncated.gguf", model.substr(0, model.size() / 2));
  write_file_atomically(dir.path() / "header-only.gguf", model.substr(0, 64));
  std::string scrambled = model;
  // The first eight bytes stay as they were, so the file passes the check that rejects text.gguf
  // and fails only inside llama.cpp. The cast keeps the low byte: i = 37 gives 259, stored as 3.
  for (std::size_t i = 8; i < 4096; ++i) scrambled[i] = static_cast<char>(i * 7);
  write_file_atomically(dir.path() / "scrambled.gguf", scrambled);
  // A folder of that name is reported as not found, so the path existing is not enough.
  fs::create_directory(dir.path() / "folder.gguf");
  // The cases follow the stages of loading: finding the file, the translator's own checks on
  // length and type, and then llama.cpp. Each text is a part of the expected log message, so the
  // path or detail after it may vary.
  const struct {
    const char* name;
    const char* log;
  } cases[] = {
      {"missing.gguf", "OfflineTranslator: model file not found at "},
      {"folder.gguf", "OfflineTranslator: model file not found at "},
      {"empty.gguf", "OfflineTranslator failed to load model: the file is too short"},
      {"text.gguf", "OfflineTranslator failed to load model: the file is not a GGUF model"},
      {"truncated.gguf", "OfflineTranslator failed to load model: llama.cpp could not load"},
      {"header-only.gguf", "OfflineTranslator failed to load model: llama.cpp could not load"},
      {"scrambled.gguf", "OfflineTranslator failed to load model: llama.cpp could not load"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    OfflineTranslator translator("auto", "en", dir.path() / c.name);
    // A bad file makes `activate` return false and log the reason; an exception here would fail
    // the test.
    EXPECT_FALSE(translator.activate()) << c.name;
    EXPECT_FALSE(translator.is_active());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ": " << log;
  }
}

TEST(OfflineTranslator, APromptLongerThanTheWindowIsAClearError) {
  OfflineTranslator translator("auto", "en", kModels / "tiny-llama.gguf", {.context_tokens = 64});
  ASSERT_TRUE(translator.activate());
  std::string text;
  // Two hundred numbered words are far more than the window holds, even after rounding.
  for (int i = 0; i < 200; ++i) text += "word" + std::to_string(i) + " ";
  try {
    translator.translate(text);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    // The message is checked in two parts because the token counts between them depend on the
    // model and on the rounding.
    EXPECT_TRUE(std::string(e.what()).starts_with("Requested tokens (")) << e.what();
    // llama.cpp rounds a small window up to its minimum.
    EXPECT_NE(std::string(e.what()).find(") exceed context window of "), std::string::npos);
  }
}

TEST(OfflineTranslator, AGrammarHoldsEveryBatchReplyInShape) {
  // The test model's weights are random: only the grammar makes its output JSON.
  // One thread: llama.cpp's spinning workers slow to a crawl when the other
  // model suite runs beside this one on two cores.
  OfflineTranslator translator("ja", "en", kModels / "tiny-llama.gguf", {.threads = 1});
  ASSERT_TRUE(translator.activate());
  // Three segments must give three results, whatever text the model produces for them.
  const std::vector<Segment> page = {{1, kJapanese}, {2, "\u305d\u3046"}, {3, "OK"}};
  for (int round = 0; round < 3; ++round) {
    const std::vector<std::string> out =
        translator.translate_segments(page, {{"\u524d", "Before"}}, {"ja", "en"}, {});
    EXPECT_EQ(out.size(), page.size());
    // One request each round: the first reply parsed, no fallback was needed.
    const TranslationUsage usage = translator.take_usage();
    // Still 1 in later rounds, so taking the usage also resets it; a running total would be 2 in
    // round 1.
    EXPECT_EQ(usage.requests, 1) << "round " << round;
    EXPECT_GT(usage.tokens_in, 0);
    EXPECT_GT(usage.tokens_out, 0);
  }
  EXPECT_GT(translator.count_tokens("hello world"), 0u);
}

// Linux gives these figures in pages, the total size first and the resident part second.
// Multiplied by the page size they become bytes: 1000 pages of 4096 bytes are 4096000. If the file
// cannot be read, the result is 0.
long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

class OfflineControlTest : public testing::Test {
 protected:
  // A generation of 512 tokens (the test model never stops earlier) on a
  // busy 2-core machine takes a while: over a minute in the sanitizer build
  // while other suites run beside it.
  Json ask(const std::string& request) {
    client.send_text(request);
    return client.receive(std::chrono::seconds(240));
  }

  // Declared first because the registry's initialiser reads it. The server is built over the
  // registry and the client needs the server's port, so this order has to stay.
  fs::path model = kModels / "mid-llama.gguf";
  TranslatorRegistry registry{default_backend_factory({.offline_model = model}),
                              std::make_shared<InMemorySettingsStore>()};
  test::ServerHarness server{messages_of(std::make_shared<TranslationControlDispatcher>(registry))};
  test::WsTestClient client{server.port()};
};

// AddressSanitizer keeps freed memory in its quarantine rather than giving
// it back, so resident memory after an unload says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryStaysResident = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC defines a macro for the sanitizer, while Clang is asked through `__has_feature`. That
// question sits in an inner #if because a compiler without `__has_feature` could not parse it in
// the outer condition.
constexpr bool kFreedMemoryStaysResident = true;
#else
constexpr bool kFreedMemoryStaysResident = false;
#endif
#else
constexpr bool kFreedMemoryStaysResident = false;
#endif

TEST_F(OfflineControlTest, LoadsTranslatesAndGivesTheMemoryBackOnUnload) {
  client.receive_type("file_tree");
  // Loaded before the first measurement so that its memory is not counted as the model's. It is
  // also the backend to switch to before the unload.
  registry.load("google");
  const long before = resident_bytes();
  Json loaded = ask(R"({"type":"load_translator","backend":"offline"})");
  EXPECT_EQ(loaded["success"], true);
  EXPECT_EQ(loaded["loaded_backends"], Json({"google", "offline"}));
  ask(R"({"type":"set_translator","backend":"offline"})");
  Json result = ask(R"({"type":"translate","text":"Hello"})");
  EXPECT_EQ(result["type"], "translation_result");
  // Measured after a translation, when the weights have been used and their pages are resident.
  const long after_load = resident_bytes();
  const long model_size = static_cast<long>(fs::file_size(model));
  // Wide margins absorb other allocations. For a model of 40 MB, loading must add more than 30 MB,
  // and after the unload less than 10 MB of growth may remain.
  EXPECT_GT(after_load - before, model_size * 3 / 4);

  // Makes google active first, so that the offline backend is not in use when it is unloaded.
  ask(R"({"type":"set_translator","backend":"google"})");
  EXPECT_EQ(ask(R"({"type":"unload_translator","backend":"offline"})")["success"], true);
  const long after_unload = resident_bytes();  // measured once the reply is in
  // The checks on loading and the unload reply have already run; only the comparison below is
  // skipped.
  if (kFreedMemoryStaysResident) return;
  EXPECT_LT(after_unload - before, model_size / 4)
      << "before " << before << ", loaded " << after_load << ", unloaded " << after_unload;
}

TEST_F(OfflineControlTest, AMissingModelLeavesTheLoadedListAlone) {
  client.receive_type("file_tree");
  registry.load("google");
  // The fixture's registry was built with the real model, so a second one is made for the path
  // that does not exist.
  model = "/nonexistent/Offline_Global_Model.gguf";
  TranslatorRegistry without_model{default_backend_factory({.offline_model = model}),
                                   std::make_shared<InMemorySettingsStore>()};
  without_model.load("google");
  // The load reports failure through its result, and the list must not gain a backend that never
  // became usable.
  EXPECT_FALSE(without_model.load("offline"));
  EXPECT_EQ(without_model.get_loaded_backends(), std::vector<std::string>{"google"});
}

}  // namespace
}  // namespace pw
