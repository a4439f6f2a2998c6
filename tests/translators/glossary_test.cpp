#include "translators/glossary.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;

TEST(GlossaryFile, ReadsTermsAndSkipsWhatIsNotAnEntry) {
  const Glossary read = parse_glossary_tsv(
      "\xEF\xBB\xBF# names\n"
      "\u30a2\u30ea\u30b9\tAlice\tthe heroine\r\n"
      "\n"
      "Tokyo\tTōkyō\n"
      "no target\t\n"
      "just one field\n"
      "\tno source\n"
      " padded \t spaced \t note \n");
  const Glossary expected = {{"\u30a2\u30ea\u30b9", "Alice", "the heroine"},
                             {"Tokyo", "Tōkyō", ""},
                             {"padded", "spaced", "note"}};
  EXPECT_EQ(read, expected);
  // Written back, fields lose the separators they must not hold.
  EXPECT_EQ(format_glossary_tsv({{"a\tb", "c\nd", ""}, {"x", "y", "a note"}}),
            "a b\tc d\nx\ty\ta note\n");
  EXPECT_EQ(parse_glossary_tsv(format_glossary_tsv(expected)), expected);
}

TEST(GlossaryFile, WhatIsSavedReadsBackAsSaved) {
  // Entries as a person may type them: a line break at a field's edge, an
  // invisible U+FEFF, a term that would leave nothing to read back.
  const Glossary typed{{"\rAnn", "Anne\n", ""}, {"\xEF\xBB\xBF", "x", ""}, {"Bob", "Bobu", ""}};
  const std::string saved = format_glossary_tsv(typed);
  EXPECT_EQ(saved, "Ann\tAnne\nBob\tBobu\n");
  EXPECT_EQ(format_glossary_tsv(parse_glossary_tsv(saved)), saved);
  // An indented '#' line is a comment too.
  EXPECT_TRUE(parse_glossary_tsv("   # Ann\tAnne\n").empty());
}

TEST(GlossaryTerms, OccurAsWholeWordsInLatinScriptAndAnywhereElse) {
  const Glossary glossary = {{"Ann", "Anne", ""},
                             {"\u732b", "Neko", ""},
                             {"New York", "Nueva York", ""},
                             {"C++", "C++", ""}};
  auto check = [&](const std::string& text, std::vector<std::string> expected) {
    std::vector<std::string> found;
    for (const GlossaryEntry& term : terms_in(text, glossary)) found.push_back(term.source);
    EXPECT_EQ(found, expected) << text;
  };
  check("Ann met Bob.", {"Ann"});
  check("Annual report by Joann", {});
  check("(Ann)", {"Ann"});
  check("\u9ed2\u732b\u306e\u5bb6", {"\u732b"});
  check("I love New York and C++11", {"New York", "C++"});
  check("Nothing here", {});
}

TEST(GlossaryTerms, InstructionHasTheExactForm) {
  EXPECT_EQ(glossary_instruction({{"\u30a2\u30ea\u30b9", "Alice", "n"}, {"\u732b", "Neko", ""}}),
            "Use these translations for names and terms: \u30a2\u30ea\u30b9 \u2192 Alice; "
            "\u732b \u2192 Neko");
  EXPECT_EQ(glossary_instruction({}), "");
  EXPECT_EQ(glossary_version({}), "");
  EXPECT_NE(glossary_version({{"a", "b", ""}}), glossary_version({{"a", "c", ""}}));
  EXPECT_EQ(glossary_version({{"a", "b", "one note"}}), glossary_version({{"a", "b", "another"}}));
}

TEST(GlossaryTerms, PlaceholdersStandForTermsThroughATranslation) {
  const Glossary terms = {{"York", "Y", ""}, {"New York", "Nueva York", ""}, {"Ann", "Ana", ""}};
  const ProtectedText sent = protect_terms("Ann saw New York, then York. Ann left.", terms);
  EXPECT_EQ(sent.text, "[[0]] saw [[1]], then [[2]]. [[0]] left.");
  EXPECT_EQ(sent.targets, (std::vector<std::string>{"Ana", "Nueva York", "Y"}));
  // Translations may space out a placeholder; unknown ones stay as they are.
  EXPECT_EQ(restore_terms("[[0]] vio [ [1] ], luego [[2 ]]. [[7]] [[0]]", sent.targets),
            "Ana vio Nueva York, luego Y. [[7]] Ana");
  // A term that looks like a piece of a placeholder is no trouble.
  const ProtectedText digits = protect_terms("1 and 0", {{"0", "zero", ""}, {"1", "one", ""}});
  EXPECT_EQ(restore_terms(digits.text, digits.targets), "one and zero");
}

TEST(GlossaryStore, TheNearestFolderWinsPerTermUpToTheWorkspace) {
  test::TempDir dir;
  const fs::path files = dir.path() / "files";
  test::write_file(dir.path() / "glossary.tsv", "outside\tnever\n");
  test::write_file(files / "glossary.tsv", "Ann\tAnne\nBob\tRobert\n");
  test::write_file(files / "series" / "glossary.tsv", "Ann\tAnna\nCid\tSid\n");
  test::write_file(files / "series" / "book1" / "glossary.tsv", "Bob\tBobby\n");
  fs::create_directories(files / "series" / "book1" / "deeper");
  GlossaryStore store(files);

  const Glossary expected = {{"Bob", "Bobby", ""},  // book1
                             {"Ann", "Anna", ""},
                             {"Cid", "Sid", ""}};  // series; the top's Ann and Bob lose
  EXPECT_EQ(store.for_folder(files / "series" / "book1" / "deeper"), expected);
  EXPECT_EQ(store.for_folder(files / "series" / "book1"), expected);
  const Glossary top = {{"Ann", "Anne", ""}, {"Bob", "Robert", ""}};
  EXPECT_EQ(store.for_folder({}), top);
  EXPECT_EQ(store.for_folder(dir.path()), top);  // outside: only the workspace's own

  // A changed file is read again; a saved one round-trips.
  store.write(files / "series", {{"Ann", "Annie", "renamed"}});
  EXPECT_EQ(store.read(files / "series"), (Glossary{{"Ann", "Annie", "renamed"}}));
  EXPECT_EQ(store.for_folder(files / "series")[0].target, "Annie");
  fs::remove(files / "series" / "book1" / "glossary.tsv");
  EXPECT_EQ(store.for_folder(files / "series" / "book1")[1].target, "Robert");
}

}  // namespace
}  // namespace pw
