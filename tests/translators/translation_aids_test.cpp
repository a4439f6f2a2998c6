// The translation memory and the glossaries as every translation meets them:
// through the registry, against engines on loopback that count requests.

#include <gtest/gtest.h>

#include "manga/shared_translator_adapter.hpp"
#include "support/canned_http_server.hpp"
#include "support/fake_chat_service.hpp"
#include "support/temp_dir.hpp"
#include "translators/offline_translator.hpp"
#include "translators/text_translator.hpp"
#include "translators/translator_registry.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using test::FakeChatService;

// Joins one memory, one glossary store and one counting service. Tests make registries on top of
// them, and those made by registry_for share the same remembered texts.
class TranslationAidsTest : public testing::Test {
 protected:
  TranslationAidsTest() { fs::create_directories(files()); }

  fs::path files() const { return dir.path() / "files"; }
  // Hands over the memory and glossaries the fixture holds at the time of the call. A test that
  // replaces either must do so before it asks for a registry.
  std::unique_ptr<TranslatorRegistry> registry_for(FakeChatService& service,
                                                   const std::string& model = "openai/fake") {
    auto registry = service.registry(model);
    registry->set_translation_aids(memory, glossaries);
    return registry;
  }

  // Has to stay the first member: the initialisers of memory and glossaries build their paths from
  // it.
  test::TempDir dir;
  std::shared_ptr<TranslationMemory> memory = std::make_shared<TranslationMemory>(
      dir.path() / "translators" / "memory.sqlite3", dir.path() / "translators" / "memory.json");
  std::shared_ptr<GlossaryStore> glossaries = std::make_shared<GlossaryStore>(files());
  FakeChatService service;
};

// Walks through the parts that tell remembered texts apart. The request count rises when a part
// differs and stands still when the same text is asked for again.
TEST_F(TranslationAidsTest, ARememberedTextSkipsTheEngineUnlessEngineOrLanguagesDiffer) {
  auto registry = registry_for(service);
  EXPECT_EQ(registry->translate_text("Hello", "en", "fr"), "T(Hello)");
  EXPECT_EQ(registry->translate_text("Hello", "en", "fr"), "T(Hello)");
  EXPECT_EQ(service.request_count(), 1u);

  registry->translate_text("Hello", "en", "de");  // another target language
  registry->translate_text("Hello", "ja", "fr");  // another source language
  EXPECT_EQ(service.request_count(), 3u);

  // Another model at the same service, and the same model at another service.
  auto other_model = registry_for(service, "openai/other");
  other_model->translate_text("Hello", "en", "fr");
  EXPECT_EQ(service.request_count(), 4u);
  // Has its own address and its own counter. The model name is the default one again, so only the
  // service differs from the first request.
  FakeChatService elsewhere;
  auto other_base = registry_for(elsewhere);
  other_base->translate_text("Hello", "en", "fr");
  EXPECT_EQ(elsewhere.request_count(), 1u);

  // One entry each for en to fr, en to de, ja to fr, the other model and the other service. The
  // one hit is the repeated first call.
  EXPECT_EQ(memory->stats().entries, 5);
  EXPECT_EQ(memory->stats().hits, 1);
}

TEST_F(TranslationAidsTest, FailuresAreNotRememberedAndABatchMissesOnlyWhatItLacks) {
  auto registry = registry_for(service);
  // Only the text "b" fails, in the middle of the batch, to show what happens to the texts on
  // either side of it.
  service.fail("b");
  EXPECT_THROW(registry->translate_texts({"a", "b", "c"}, "ja", "en"), std::runtime_error);
  // The batch stops at the failure, so "c" is not sent.
  EXPECT_EQ(service.sent_texts(), (std::vector<std::string>{"a", "b"}));
  service.recover();
  // "a" came before the failure and was kept.
  EXPECT_EQ(registry->translate_texts({"a", "b", "c", ""}, "ja", "en"),
            (std::vector<std::string>{"T(a)", "T(b)", "T(c)", ""}));
  // The second batch adds only "b" and "c". The text "a" is remembered, and the empty text comes
  // back empty without a request.
  EXPECT_EQ(service.sent_texts(), (std::vector<std::string>{"a", "b", "b", "c"}));
}

TEST_F(TranslationAidsTest, SwitchedOffEveryTextGoesToTheEngine) {
  auto registry = registry_for(service);
  // Switched off after the registry was made: both hold the same object, so the change counts from
  // the next translation on.
  memory->set_enabled(false);
  registry->translate_text("Hello", "en", "fr");
  registry->translate_text("Hello", "en", "fr");
  EXPECT_EQ(service.request_count(), 2u);
  EXPECT_EQ(memory->stats().entries, 0);
}

TEST_F(TranslationAidsTest, ADamagedDatabaseTranslatesWithoutIt) {
  // These bytes are no SQLite database. They have to be in place before the memory opens the file.
  test::write_file(dir.path() / "translators" / "broken.sqlite3", std::string(4096, '\x7f'));
  memory = std::make_shared<TranslationMemory>(dir.path() / "translators" / "broken.sqlite3",
                                               dir.path() / "translators" / "memory.json");
  auto registry = registry_for(service);
  EXPECT_EQ(registry->translate_text("Hello", "en", "fr"), "T(Hello)");
  EXPECT_EQ(registry->translate_text("Hello", "en", "fr"), "T(Hello)");
  // Both calls succeed, but nothing could be remembered, so the second one costs a request as
  // well.
  EXPECT_EQ(service.request_count(), 2u);
}

TEST_F(TranslationAidsTest, GlossaryTermsGoBeforeTheUnchangedPromptOnlyWhenTheyOccur) {
  // A line holds a term, its translation and optionally a note, parted by tabs.
  test::write_file(files() / "glossary.tsv", "\u732b\tNeko\nBob\tRobert\n");
  test::write_file(files() / "saga" / "glossary.tsv", "\u30a2\u30ea\u30b9\tAlice\tthe heroine\n");
  auto registry = registry_for(service);
  // Holds one term from each of the two files but not "Bob", which must therefore stay out of the
  // prompt.
  const std::string text = "\u30a2\u30ea\u30b9\u3068\u732b";
  registry->translate_text(text, "ja", "en", "", files() / "saga");
  registry->translate_text("\u72ac", "ja", "en", "", files() / "saga");
  const std::vector<Json> sent = service.sent_messages();
  // Stops the test here if a request is missing, since the lines below index into the list.
  ASSERT_EQ(sent.size(), 2u);
  // Terms from the folder and from the one above it are joined in one system message. The note
  // "the heroine" is not sent, and the user message is the same as without terms.
  EXPECT_EQ(sent[0],
            Json::parse(R"([{"role":"system","content":"Use these translations for names and terms: )"
                        "\u30a2\u30ea\u30b9 \u2192 Alice; \u732b \u2192 Neko\"},"
                        R"({"role":"user","content":"Translate the following text from Japanese to English. Output only the translated text with no explanation:\n\n)" +
                        text + "\"}]"));
  // No term occurs in this text, so there is no system message at all, not an empty one.
  EXPECT_EQ(sent[1], Json::parse(R"([{"role":"user","content":"Translate the following text from Japanese to English. Output only the translated text with no explanation:\n\n)"
                                 "\u72ac\"}]"));

  // The same text under other terms is another entry; the same terms hit.
  registry->translate_text(text, "ja", "en", "", files());
  registry->translate_text(text, "ja", "en", "", files() / "saga");
  // Asking in files() finds only the cat's term and makes the third request. Asking in saga again
  // brings back the first terms and is answered from the memory.
  EXPECT_EQ(service.request_count(), 3u);
  EXPECT_EQ(service.sent_messages()[2][0]["content"],
            "Use these translations for names and terms: \u732b \u2192 Neko");
}

TEST_F(TranslationAidsTest, MangaPagesUseTheirFolderAndTheMemory) {
  test::write_file(files() / "comic" / "glossary.tsv", "Bob\tRobert\n");
  auto registry = registry_for(service);
  SharedTranslatorAdapter adapter(*registry, "English", "French");
  // The folder decides which glossaries apply, so it is set before the first translation.
  adapter.folder = files() / "comic";
  EXPECT_EQ(adapter.translate(std::vector<std::string>{"Hi Bob", "Bye"}),
            (std::vector<std::string>{"T(Hi Bob)", "T(Bye)"}));
  // The overload for a single text shares the memory with the one for lists: "Bye" was translated
  // just above, so the count stays at 2.
  EXPECT_EQ(adapter.translate("Bye"), "T(Bye)");
  EXPECT_EQ(service.request_count(), 2u);
  EXPECT_EQ(service.sent_messages()[0][0]["content"],
            "Use these translations for names and terms: Bob \u2192 Robert");
}

// Undoes the encoding of a query value: "%5B%5B0%5D%5D+x" becomes "[[0]] x". Two characters after
// a percent sign must be hex digits, or stoi may throw.
std::string percent_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign with fewer than two characters after it is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits; the loop itself steps over the percent sign.
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

TEST_F(TranslationAidsTest, GoogleKeepsTermsBehindPlaceholders) {
  // The page "translates" by prefixing, and puts spaces into the brackets.
  test::CannedHttpServer page([](const std::string& target) {
    // Takes everything after "q=", which relies on the text being the last parameter of the
    // address.
    std::string q = percent_decoded(target.substr(target.find("q=") + 2));
    // The replacement is three characters long, so the search goes on behind it. "[[0]] loves
    // [[1]]" turns into "[ [0]] loves [ [1]]", and the terms must still be put back.
    for (std::size_t at = q.find("[["); at != std::string::npos; at = q.find("[[", at + 3))
      q.replace(at, 2, "[ [");
    return test::CannedResponse{
        200, "<html><body><div class=\"result-container\">FR " + q + "</div></body></html>"};
  });
  // A term of two words must become a single placeholder, or the page could translate its words
  // apart.
  test::write_file(files() / "glossary.tsv", "Ann\tAnne\nNew York\tNueva York\n");
  TranslatorRegistry registry(
      [&](const BackendRequest& request) -> std::unique_ptr<TranslatorBackend> {
        return std::make_unique<TextTranslator>(request.source_lang, request.target_lang,
                                                page.base_url());
      },
      std::make_shared<InMemorySettingsStore>());
  registry.set_translation_aids(memory, glossaries);
  registry.load("google");
  EXPECT_EQ(registry.translate_text("Ann loves New York", "en", "fr"),
            "FR Anne loves Nueva York");
  // Looks at what really went out: neither term reaches the page, only their numbers.
  EXPECT_EQ(percent_decoded(page.targets().at(0).substr(page.targets().at(0).find("q=") + 2)),
            "[[0]] loves [[1]]");
  EXPECT_EQ(registry.translate_text("Ann loves New York", "en", "fr"),
            "FR Anne loves Nueva York");
  // The repeated text is answered without the page, with the terms already in place.
  EXPECT_EQ(page.targets().size(), 1u);
}

TEST(OfflineGlossary, TermsAreAppendedToTheSystemMessage) {
  // Without terms the message must be exactly the constant, with no trailing line break or empty
  // list.
  EXPECT_EQ(OfflineTranslator::system_message({}), OfflineTranslator::kSystemMessage);
  EXPECT_EQ(OfflineTranslator::system_message({{"\u732b", "Neko", ""}}),
            std::string(OfflineTranslator::kSystemMessage) +
                "\nUse these translations for names and terms: \u732b \u2192 Neko");
}

}  // namespace
}  // namespace pw
