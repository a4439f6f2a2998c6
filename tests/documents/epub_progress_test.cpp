#include "documents/epub_progress.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

using Strings = std::vector<std::string>;

TEST(EpubProgress, FileMatchesAnIndentedJsonDocument) {
  test::TempDir dir;
  const Strings segments{"Hello", "\u65e5\u672c \"quoted\"", "tab\tand\x01"};
  for (const Strings& translated : {Strings{}, Strings{"Hi"}, Strings{"Hi", "\u00e9", "x\ny"}}) {
    EpubProgressWriter writer(dir.path() / "p.json", segments, {});
    writer.start();
    for (const auto& t : translated) writer.add_translation(t);
    writer.fold();
    Json expected = Json::object();
    expected["segments"] = segments;
    expected["translated"] = translated;
    expected["completed"] = translated.size();
    EXPECT_EQ(read_file(dir.path() / "p.json"), expected.dump(2));
  }
  EXPECT_EQ(epub_progress_path("/w/files/My Book.epub"),
            "/w/files/My Book_translation_progress.json");
  EXPECT_EQ(epub_output_path("/w/files/a.b.epub"), "/w/files/a.b_translation.txt");
}

TEST(EpubProgress, ResumeStateComesOnlyFromUsableFiles) {
  const struct {
    const char* json;
    std::optional<Strings> translated;  // nullopt: nothing to resume
  } cases[] = {
      {R"({"segments":["a","b","c"],"translated":["A"],"completed":1})", Strings{"A"}},
      {R"({"segments":["a","b","c"],"translated":["A","B"]})", Strings{"A", "B"}},
      // `completed` never reaches past the stored translations or segments.
      {R"({"segments":["a","b"],"translated":["A","B"],"completed":1})", Strings{"A"}},
      {R"({"segments":["a"],"translated":["A","B"],"completed":9})", Strings{"A"}},
      {R"({"segments":["a"],"translated":[],"completed":-4})", Strings{}},
      {R"({})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"segments":["a"]})", std::nullopt},
      {R"({"segments":[1],"translated":[]})", std::nullopt},
      // No segments would refuse the book forever; it is extracted afresh instead.
      {R"({"segments":[],"translated":[]})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto state = resume_state_of(Json::parse(c.json));
    ASSERT_EQ(state.has_value(), c.translated.has_value()) << c.json;
    if (state) {
      EXPECT_EQ(state->translated, *c.translated) << c.json;
    }
  }
}

// A crash can come at any point; whatever is on disk then must read back as
// every translation made before it, no more.
TEST(EpubProgress, TheJournalCarriesEveryTranslationSinceTheLastFold) {
  test::TempDir dir;
  const auto file = dir.path() / "b_translation_progress.json";
  const auto journal = journal_path_of(file);
  const Strings segments{"a", "b", "c", "d", "e"};
  auto translated_on_disk = [&] {
    auto state = resume_state_of(*read_epub_progress(file));
    return state ? state->translated : Strings{"<unusable>"};
  };
  {
    EpubProgressWriter writer(file, segments, {"A"});
    writer.start();
    const std::string folded = read_file(file);
    writer.add_translation("B");
    writer.add_translation("C\n\"quoted\"");
    EXPECT_EQ(read_file(file), folded);  // a checkpoint does not rewrite the file
    EXPECT_EQ(translated_on_disk(), (Strings{"A", "B", "C\n\"quoted\""}));
    EXPECT_EQ(read_epub_progress(file)->at("completed"), 3);
  }  // the process dies here, before any fold

  // Resumed: the new run starts from the replayed state.
  EpubProgressWriter resumed(file, segments, translated_on_disk());
  resumed.start();
  EXPECT_EQ(Json::parse(read_file(file))["completed"], 3);
  const std::string header_only = read_file(journal);
  resumed.add_translation("D");

  // A torn last line (the disk filled mid-write) and lines out of order or past the end are not applied.
  const std::string good = read_file(journal);
  test::write_file(journal, good + "{\"i\":5,\"t\":\"F\"}\n{\"i\":3,\"t");
  EXPECT_EQ(translated_on_disk(), (Strings{"A", "B", "C\n\"quoted\"", "D"}));
  // A journal continues one version of its file only: after a fold (a crash
  // before the journal was emptied) or a replaced file, it is ignored.
  resumed.fold();
  test::write_file(journal, good + "{\"i\":4,\"t\":\"E\"}\n");
  EXPECT_EQ(translated_on_disk(), (Strings{"A", "B", "C\n\"quoted\"", "D"}));
  test::write_file(journal, header_only);

  resumed.remove();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(journal));
}

TEST(EpubProgress, UnreadableFilesCountAsAbsent) {
  test::TempDir dir;
  EXPECT_FALSE(read_epub_progress(dir.path() / "none.json"));
  write_file_atomically(dir.path() / "bad.json", "{\"segments\": [");
  EXPECT_FALSE(read_epub_progress(dir.path() / "bad.json"));
  write_file_atomically(dir.path() / "good.json", "{\"completed\": 2}");
  EXPECT_EQ(read_epub_progress(dir.path() / "good.json"), Json::parse("{\"completed\": 2}"));
}

}  // namespace
}  // namespace pw
