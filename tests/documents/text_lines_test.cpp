/*
 * Tests how text is cut into lines, trimmed into translatable items and put together again, and
 * how output files are named. Splitting keeps each line's ending beside its text, the blank lines
 * are then dropped with the line index kept on the rest, and a chunk's translation is spread back
 * over the lines it came from.
 */
#include "documents/text_lines.hpp"

#include <gtest/gtest.h>

#include "documents/output_names.hpp"

namespace pw {
namespace {

using Ending = TextLine::Ending;

TEST(TextLines, SplitsAtEveryKindOfLineEndAndWritesThemBack) {
  auto lines = split_text_lines("a\r\n\r\nb\rc\nlast");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].ending, Ending::crlf);
  EXPECT_EQ(lines[1].text, "");
  EXPECT_EQ(lines[2].ending, Ending::cr);
  EXPECT_EQ(lines[3].ending, Ending::lf);
  EXPECT_EQ(lines[4].text, "last");
  EXPECT_EQ(lines[4].ending, Ending::none);
  // The lone CR after "b" comes back as LF, while CRLF and the last line's missing ending are
  // kept.
  EXPECT_EQ(join_translated_lines(lines), "a\r\n\r\nb\nc\nlast");
  EXPECT_TRUE(split_text_lines("").empty());
  EXPECT_EQ(split_text_lines("x\n").size(), 1u);
}

TEST(TextLines, BlankLinesAreLeftOutOfTheWork) {
  auto items = non_blank_lines(split_text_lines("  a \n\t\n\u3000\u3000\nb"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].line, 0u);
  EXPECT_EQ(items[0].text, "a");
  EXPECT_EQ(items[1].line, 3u);
}

TEST(TextLines, ChunkTranslationsAreSpreadOverTheirLines) {
  auto check = [](const char* translated, std::size_t entries, std::vector<std::string> expected) {
    EXPECT_EQ(spread_chunk_translation(translated, entries), expected) << translated;
  };
  check(" un \n deux ", 2, {"un", "deux"});
  check("un\ndeux\ntrois", 2, {"un", "deux"});  // extra parts dropped
  check("tout ensemble", 3, {"tout ensemble", "tout ensemble", "tout ensemble"});
  check("un\ndeux", 3, {"un", "deux", "un\ndeux"});  // fewer parts: the whole text
  EXPECT_EQ(last_translated_part("un\n deux "), "deux");
}

TEST(TextLines, OutputNamesKeepTheExtensionAsWritten) {
  EXPECT_EQ(output_name("notes.txt", "_translation"), "notes_translation.txt");
  EXPECT_EQ(output_name("A.TXT", "_translation"), "A_translation.TXT");
  EXPECT_EQ(output_name("a.b.txt", "_translated"), "a.b_translated.txt");
  // A leading dot starts no extension, so the suffix goes at the end.
  EXPECT_EQ(output_name(".hidden", "_translation"), ".hidden_translation");
}

}  // namespace
}  // namespace pw
