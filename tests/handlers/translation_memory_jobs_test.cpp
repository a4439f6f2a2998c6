// Document jobs against an engine that counts requests, with the translation
// memory and glossaries in place; and the messages that manage them.

#include <gtest/gtest.h>

#include "app/message_table.hpp"
#include "core/files.hpp"
#include "documents/epub_fixture.hpp"
#include "support/fake_chat_service.hpp"
#include "support/server_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs document jobs on a server whose engine is a fake chat service that records what it is sent
// and answers a text as T(text). A test sends a job message, waits for the message that ends the
// job, then compares what was sent with the segments memory did not hold yet. Outside page mode a
// segment is one request, which lets a request count serve as an index into the sent texts.
class TranslationMemoryJobsTest : public testing::Test {
 protected:
  TranslationMemoryJobsTest() { client.receive_type("file_tree"); }
  // Runs before the members are destroyed, so the server stops while the registry, memory and
  // service its dispatchers work with still exist.
  ~TranslationMemoryJobsTest() override {
    client.close();
    server.stop();
  }

  // The next message of `type`, skipping the others (progress, tree news).
  Json next_of(const std::string& type) { return client.receive_type(type, 20s); }
  // Other replies are skipped, not compared, so a job that fails where completion is expected
  // shows up as a wait of up to 20 seconds.
  Json ask(const Json& message, const std::string& reply_type) {
    client.send(message);
    return next_of(reply_type);
  }
  // Texts sent from index `first` on, which must not be past the end. The list is copied first so
  // that both iterators belong to the same vector.
  std::vector<std::string> sent_since(std::size_t first) const {
    const std::vector<std::string> texts = service.sent_texts();
    return {texts.begin() + static_cast<std::ptrdiff_t>(first), texts.end()};
  }
  fs::path files() const { return server.files(); }

  test::TempDir state;
  // The JSON file holds the on/off switch. Both files lie in `state`, which is declared first so
  // that the folder outlives the memory.
  std::shared_ptr<TranslationMemory> memory = std::make_shared<TranslationMemory>(
      state.path() / "memory.sqlite3", state.path() / "memory.json");
  test::FakeChatService service;
  std::unique_ptr<TranslatorRegistry> registry = service.registry();
  std::shared_ptr<JobRegistry> running = std::make_shared<JobRegistry>(0ms);
  // The glossary store needs the files folder, which the harness passes in, hence the callback.
  // The same store and memory go to the registry, which translates with them, and to the
  // dispatcher that edits them, so a saved glossary reaches the next job.
  test::ServerHarness server{[this](const fs::path& root, const fs::path& files) {
    auto glossaries = std::make_shared<GlossaryStore>(files);
    registry->set_translation_aids(memory, glossaries);
    MessageTable table =
        messages_of(std::make_shared<EpubJobsDispatcher>(*registry, root, files, running));
    add_text_messages(table, std::make_shared<TextJobsDispatcher>(*registry, root, files, running));
    add_translation_aids_messages(
        table, std::make_shared<TranslationAidsDispatcher>(memory, glossaries, root));
    return table;
  }};
  test::WsTestClient client{server.port()};
};

// Both ends are included: paragraphs(1, 4) gives four texts, worded like the paragraphs of the
// numbered test book.
std::vector<std::string> paragraphs(int from, int to) {
  std::vector<std::string> texts;
  for (int n = from; n <= to; ++n) texts.push_back("Paragraph " + std::to_string(n) + ".");
  return texts;
}

TEST_F(TranslationMemoryJobsTest, AFinishedBookRunAgainSendsNoRequest) {
  test::write_numbered_epub(files() / "b" / "ten.epub", 10);
  const Json request = {{"type", "translate_epub"}, {"file_path", "files/b/ten.epub"}};
  ask(request, "epub_translation_complete");
  EXPECT_EQ(service.request_count(), 10u);
  const std::string first = read_file(files() / "b" / "ten_translation.txt");

  ask(request, "epub_translation_complete");
  EXPECT_EQ(service.request_count(), 10u);
  EXPECT_EQ(read_file(files() / "b" / "ten_translation.txt"), first);

  // The same for a text file, and for the same book in a folder batch.
  test::write_file(files() / "notes.txt", "one\n\ntwo\nthree\n");
  const Json text = {{"type", "translate_file"}, {"file_path", "files/notes.txt"}};
  ask(text, "file_translation_complete");
  ask(text, "file_translation_complete");
  // Two runs sent three texts in all: the blank line is not a segment, and the second run was
  // answered from memory. With the book's ten that makes 13, which the folder batch below must not
  // raise.
  EXPECT_EQ(sent_since(10), (std::vector<std::string>{"one", "two", "three"}));
  ask({{"type", "translate_epub_folder"}, {"folder_path", "files/b"}, {"job_id", "j"}},
      "epub_folder_complete");
  EXPECT_EQ(service.request_count(), 13u);
}

TEST_F(TranslationMemoryJobsTest, PageModeSendsChunksWithTheChunkBeforeAsContext) {
  // With chunks of 4 segments the ten paragraphs go out as 4, 4 and 2, so three requests do the
  // work of ten.
  registry->set_litellm_config({.model = "openai/fake-model",
                                .api_key = "",
                                .api_base = service.base_url(),
                                .context = {.mode = "page", .chunk_segments = 4}});
  test::write_numbered_epub(files() / "ten.epub", 10);
  const Json book = ask({{"type", "translate_epub"}, {"file_path", "files/ten.epub"}},
                        "epub_translation_complete");
  EXPECT_EQ(service.sent_batches(), (std::vector<std::vector<std::string>>{
                                        paragraphs(1, 4), paragraphs(5, 8), paragraphs(9, 10)}));
  // Usage is summed over the job: 30 and 15 tokens in three requests are 10 in and 5 out on
  // average.
  EXPECT_EQ(book["usage"], (Json{{"requests", 3}, {"tokens_in", 30}, {"tokens_out", 15}}));
  std::string expected;
  for (const std::string& paragraph : paragraphs(1, 10))
    expected += (expected.empty() ? "T(" : "\n\nT(") + paragraph + ")";
  EXPECT_EQ(read_file(files() / "ten_translation.txt"), expected);
  // The second chunk is shown the first, translated.
  const std::string user = service.sent_messages()[1].back()["content"];
  // The message may have prose before its JSON, so parsing starts at the first brace.
  const Json second = Json::parse(user.substr(user.find('{')));
  ASSERT_EQ(second["context"].size(), 4u);
  EXPECT_EQ(second["context"][3],
            (Json{{"text", "Paragraph 4."}, {"translation", "T(Paragraph 4.)"}}));

  // A text file: each non-blank line a segment, blank lines kept.
  test::write_file(files() / "notes.txt", "one\n\ntwo\nthree\nfour\nfive\n");
  ask({{"type", "translate_file"}, {"file_path", "files/notes.txt"}}, "file_translation_complete");
  // Five non-blank lines make a chunk of 4 and a chunk of 1; these 2 requests and the book's 3
  // give 5.
  EXPECT_EQ(service.request_count(), 5u);
  EXPECT_EQ(service.sent_batches().back(), (std::vector<std::string>{"five"}));
  EXPECT_EQ(read_file(files() / "notes_translation.txt"),
            "T(one)\n\nT(two)\nT(three)\nT(four)\nT(five)\n");
}

TEST_F(TranslationMemoryJobsTest, ABookResumedAfterACrashSendsOnlyUntranslatedSegments) {
  // Whether or not the crash left its progress file behind, the segments
  // translated before it are not paid for again.
  for (const bool progress_kept : {true, false}) {
    SCOPED_TRACE(progress_kept ? "progress kept" : "progress lost");
    const std::string name = progress_kept ? "kept" : "lost";
    test::write_numbered_epub(files() / (name + ".epub"), 10);
    const Json request = {{"type", "translate_epub"}, {"file_path", "files/" + name + ".epub"}};
    const std::size_t before = service.request_count();
    service.fail("Paragraph 4.");
    ask(request, "epub_translation_error");
    // The fourth paragraph is sent and fails, which ends the job: it is not tried again, and
    // paragraphs 5 to 10 are not sent. Three translations are stored by then.
    EXPECT_EQ(sent_since(before), paragraphs(1, 4));
    service.recover();
    // Without this file the memory alone has to supply paragraphs 1 to 3.
    if (!progress_kept) fs::remove(files() / (name + "_translation_progress.json"));

    const std::size_t resumed = service.request_count();
    ask(request, "epub_translation_complete");
    // The resumed job starts with the paragraph that failed, so it sends 7 texts, not 10.
    EXPECT_EQ(sent_since(resumed), paragraphs(4, 10));
    memory->clear();  // the second book has the same paragraphs
  }
}

TEST_F(TranslationMemoryJobsTest, MemoryMessagesSwitchCountAndClear) {
  test::write_file(files() / "a.txt", "one\ntwo\n");
  const Json text = {{"type", "translate_file"}, {"file_path", "files/a.txt"}};
  ask(text, "file_translation_complete");
  ask(text, "file_translation_complete");
  // The first run looked up two lines and missed both, the second found both: 2 entries, 2 hits
  // and 2 misses.
  Json stats = ask({{"type", "get_translation_memory_stats"}}, "translation_memory_stats");
  EXPECT_EQ(stats["enabled"], true);
  EXPECT_EQ(stats["entries"], 2);
  EXPECT_EQ(stats["hits"], 2);
  EXPECT_EQ(stats["misses"], 2);
  EXPECT_GT(stats["file_size"].get<long long>(), 0);

  EXPECT_EQ(ask({{"type", "set_translation_memory"}, {"enabled", false}},
                "translation_memory_setting"),
            (Json{{"type", "translation_memory_setting"}, {"enabled", false}}));
  // With the memory off the same file is sent again: 2 requests from the first run and 2 now make
  // 4.
  ask(text, "file_translation_complete");
  EXPECT_EQ(service.request_count(), 4u);
  EXPECT_EQ(Json::parse(read_file(state.path() / "memory.json")), (Json{{"enabled", false}}));
  EXPECT_EQ(ask({{"type", "set_translation_memory"}, {"enabled", "yes"}}, "error")["message"],
            "Invalid 'enabled': expected true or false");
  ask({{"type", "set_translation_memory"}, {"enabled", true}}, "translation_memory_setting");

  // Clearing can be limited to one engine. The entries were made through litellm, so clearing
  // google removes none and clearing litellm removes 2, which also shows that switching the memory
  // off did not drop them.
  EXPECT_EQ(ask({{"type", "clear_translation_memory"}, {"engine", "google"}},
                "translation_memory_cleared"),
            (Json{{"type", "translation_memory_cleared"}, {"removed", 0}}));
  EXPECT_EQ(ask({{"type", "clear_translation_memory"}, {"engine", "litellm"}},
                "translation_memory_cleared")["removed"],
            2);
  EXPECT_EQ(ask({{"type", "get_translation_memory_stats"}}, "translation_memory_stats")["entries"],
            0);
}

TEST_F(TranslationMemoryJobsTest, GlossaryMessagesReadAndSaveAFoldersFile) {
  fs::create_directories(files() / "saga");
  auto get = [&](const std::string& folder) {
    return ask({{"type", "get_glossary"}, {"folder_path", folder}}, "glossary");
  };
  // A folder without a glossary file gives an empty list, not an error.
  EXPECT_EQ(get("files/saga"), (Json{{"type", "glossary"},
                                     {"folder_path", "files/saga"},
                                     {"entries", Json::array()}}));
  const Json entries = Json::array({{{"source", "\u30a2\u30ea\u30b9"}, {"target", "Alice"},
                                     {"note", "heroine"}},
                                    {{"source", "Bob"}, {"target", "Robert"}, {"note", ""}}});
  EXPECT_EQ(ask({{"type", "set_glossary"}, {"folder_path", "files/saga"}, {"entries", entries}},
                "glossary_saved"),
            (Json{{"type", "glossary_saved"},
                  {"folder_path", "files/saga"},
                  {"success", true},
                  {"error", nullptr}}));
  // An entry is one line with tabs between its fields. An empty note is left out along with its
  // tab, and reading the file back gives the empty string again.
  EXPECT_EQ(read_file(files() / "saga" / "glossary.tsv"),
            "\u30a2\u30ea\u30b9\tAlice\theroine\nBob\tRobert\n");
  EXPECT_EQ(get("files/saga")["entries"], entries);

  // The saved terms reach the next translation of a document in that folder.
  test::write_file(files() / "saga" / "c1.txt", "Bob runs\n");
  ask({{"type", "translate_file"}, {"file_path", "files/saga/c1.txt"}},
      "file_translation_complete");
  // Only Bob is listed, because the other term does not occur in the text. The terms go in the
  // first message of the request.
  EXPECT_EQ(service.sent_messages().back()[0]["content"],
            "Use these translations for names and terms: Bob \u2192 Robert");

  // The folder must exist inside the workspace, the entries must be a list, and an entry needs
  // both terms. Spaces around a term do not count: the target " " is missing, and the source " #1"
  // starts with '#'. The messages number entries from 1.
  const struct {
    Json message;
    const char* error;
  } refused[] = {
      {{{"type", "set_glossary"}, {"folder_path", "../outside"}, {"entries", Json::array()}},
       "Invalid folder_path: outside the workspace folder"},
      {{{"type", "set_glossary"}, {"folder_path", "files/none"}, {"entries", Json::array()}},
       "Folder not found"},
      {{{"type", "set_glossary"}, {"folder_path", "files/saga"}, {"entries", "x"}},
       "Invalid 'entries': expected a list"},
      {{{"type", "set_glossary"},
        {"folder_path", "files/saga"},
        {"entries", Json::array({{{"source", "a"}, {"target", " "}}})}},
       "Entry 1 needs a source and a target term"},
      {{{"type", "set_glossary"},
        {"folder_path", "files/saga"},
        {"entries", Json::array({{{"source", "a"}, {"target", "b"}},
                                 {{"source", " #1"}, {"target", "number one"}}})}},
       "Entry 2: a source term cannot start with '#'"},
  };
  for (const auto& c : refused) {
    const Json reply = ask(c.message, "glossary_saved");
    EXPECT_EQ(reply["success"], false) << c.message;
    EXPECT_EQ(reply["error"], c.error) << c.message;
  }
  // Some of the refused lists were for this very folder, so its file must still hold what was
  // saved before.
  EXPECT_EQ(read_file(files() / "saga" / "glossary.tsv"),
            "\u30a2\u30ea\u30b9\tAlice\theroine\nBob\tRobert\n");
  EXPECT_EQ(get("../outside")["error"], "Invalid folder_path: outside the workspace folder");
}

}  // namespace
}  // namespace pw
