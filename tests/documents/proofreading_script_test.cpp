/*
 * Checks that proofreading scripts survive being written and read as text, CSV and JSON, and that
 * find and replace respects words and case. One sample script, its hashes computed by a helper,
 * goes through the writer and back through the reader in each format. Hand-written scripts then
 * cover what the reader tolerates and what it refuses with a ScriptFormatError. The replacement
 * test is independent of the scripts and checks both the new text and the number of matches.
 */
#include "documents/proofreading_script.hpp"

#include <gtest/gtest.h>

#include "core/utf32.hpp"
#include "documents/text_replace.hpp"

namespace pw {
namespace {

ScriptBlock block(std::string page, long long number, std::string source,
                  std::string translation) {
  ScriptBlock b{std::move(page), number, std::move(source), std::move(translation), ""};
  // Hashed from b's own fields, because the parameters have been moved from by now.
  b.hash = script_hash(b.source, b.translation);
  return b;
}

// Texts that each format has a rule for: line breaks, lines that look like
// headers or source lines, separators and quotes, other scripts.
const Script kScript{"files/ch1",
                     {block("p01.png", 1, "こんにちは", "Hello"),
                      block("p01.png", 2, "二行\n目", "Two lines,\nwith \"quotes\""),
                      block("p 02 #b.png", 1, "x", "=== not a header\n> not a source\n\\ kept"),
                      block("p 02 #b.png", 2, "", ""),
                      block("p10.png", 7, "a", "  indented, then\n\nanother paragraph")}};

TEST(ProofreadingScript, EachFormatReadsBackWhatItWrote) {
  for (ScriptFormat format : {ScriptFormat::txt, ScriptFormat::csv, ScriptFormat::json}) {
    const std::string text = write_script(kScript, format);
    const Script read = read_script(text, format);
    // Stops the test on a different block count, since the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(read.blocks.size(), kScript.blocks.size()) << script_format_name(format);
    for (std::size_t i = 0; i < read.blocks.size(); ++i) {
      const ScriptBlock& want = kScript.blocks[i];
      const ScriptBlock& got = read.blocks[i];
      EXPECT_EQ(got.address(), want.address()) << script_format_name(format);
      EXPECT_EQ(got.translation, want.translation) << script_format_name(format) << " " << i;
      EXPECT_EQ(got.source, want.source) << script_format_name(format) << " " << i;
      EXPECT_EQ(got.hash, want.hash);
    }
  }
  const std::string csv = write_script(kScript, ScriptFormat::csv);
  // The CSV opens with the UTF-8 byte order mark and ends its lines with CRLF.
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBFpage,block,source,translation,hash\r\n"));
  // Without a page the address is just the number, with no space before the "#".
  EXPECT_EQ(block("", 12, "a", "b").address(), "#12");
}

TEST(ProofreadingScript, ACsvIsReadWithOrWithoutItsMarkAndWithBareLineFeeds) {
  // Header names match in any case here, the quoted comma stays inside its field, and the blank
  // last line adds no block.
  const std::string csv = "Page,Block,Source,Translation,Hash\n"
                          "p1.png,2,src,\"a, b\",abc\n"
                          "\n";
  for (const std::string& text : {csv, "\xEF\xBB\xBF" + csv}) {
    const Script read = read_script(text, ScriptFormat::csv);
    ASSERT_EQ(read.blocks.size(), 1u);
    EXPECT_EQ(read.blocks[0].address(), "p1.png #2");
    EXPECT_EQ(read.blocks[0].translation, "a, b");
  }
  // Columns in another order are found by their names.
  const Script reordered =
      read_script("translation,page,block,hash,source\r\nT,p.png,1,h,S\r\n", ScriptFormat::csv);
  EXPECT_EQ(reordered.blocks[0].translation, "T");
  EXPECT_EQ(reordered.blocks[0].source, "S");
}

TEST(ProofreadingScript, MalformedScriptsAreRefusedWithTheirLine) {
  const struct {
    ScriptFormat format;
    std::string text;
    std::string error;
  } cases[] = {
      {ScriptFormat::txt, "# intro\n\n=== p1.png [abc]\nHello\n",
       "Line 3: a header line reads"},
      {ScriptFormat::txt, "=== p1.png #1 [abc]\n> src\nHello\n> stray\n",
       "Line 4: a line starting with \">\" inside a translation"},
      {ScriptFormat::csv, "page,block,source,translation,hash\r\np,1,s,\"open,h\r\n",
       "Line 2: a quoted field is never closed"},
      {ScriptFormat::csv, "page,block,source,translation,hash\r\np,1,s,t\r\n",
       "Line 2: the row has 4 fields, not 5"},
      {ScriptFormat::csv, "page,block,source,translation,hash\r\np,one,s,t,h\r\n",
       "Line 2: the block is not a number"},
      {ScriptFormat::csv, "page,number,text\r\n",
       "The CSV's columns are page, number, text; a script's are page, block, source, "
       "translation, hash"},
      {ScriptFormat::json, "{\n\"blocks\": [\n{,}\n]}", "Line 3: not JSON"},
      {ScriptFormat::json, R"({"blocks":[{"page":"p","block":1}]})",
       "Block 1: no \"translation\""},
      {ScriptFormat::json, R"({"path":"x"})", "The JSON script has no \"blocks\" array"},
  };
  for (const auto& c : cases) {
    try {
      read_script(c.text, c.format);
      ADD_FAILURE() << "read: " << c.text;
    } catch (const ScriptFormatError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
    }
  }
  // One byte over the size limit raises the same exception type as a malformed script.
  EXPECT_THROW(read_script(std::string(kMaxScriptBytes + 1, 'a'), ScriptFormat::txt),
               ScriptFormatError);
}

// Without whole_word "ann" also matches inside "Annex", giving "Annaex" and a count of 3; with it
// the count is 2, and match_case leaves "ANN" alone for 1. Japanese puts no spaces between words,
// so 太郎 still counts as a whole word before は or くん. Matches do not overlap: "aaaa" holds "aa"
// twice, giving "bb".
TEST(TextReplace, WholeWordsAndCaseOnLatinAndJapaneseText) {
  const struct {
    const char* text;
    const char* find;
    const char* replace;
    bool whole_word;
    bool match_case;
    const char* result;
    std::size_t count;
  } cases[] = {
      {"Ann met ANN at the Annex.", "ann", "Anna", false, false, "Anna met Anna at the Annaex.", 3},
      {"Ann met ANN at the Annex.", "ann", "Anna", true, false, "Anna met Anna at the Annex.", 2},
      {"Ann met ANN at the Annex.", "Ann", "Anna", true, true, "Anna met ANN at the Annex.", 1},
      {"Élodie et ÉLODIE", "élodie", "Lou", true, false, "Lou et Lou", 2},
      {"太郎は太郎くんと", "太郎", "次郎", true, false, "次郎は次郎くんと", 2},
      {"ナルトとナルトス", "ナルト", "NARUTO", false, true, "NARUTOとNARUTOス", 2},
      {"aaaa", "aa", "b", false, true, "bb", 2},
      {"nothing here", "zz", "y", false, false, "nothing here", 0},
  };
  for (const auto& c : cases) {
    // The rule holds UTF-32, where "É" is one unit rather than the two bytes it takes in UTF-8.
    const ReplaceRule rule{.find = to_u32(c.find),
                           .replace = to_u32(c.replace),
                           .whole_word = c.whole_word,
                           .match_case = c.match_case};
    // Filled in by the call below; declared inside the loop so that no row starts from the count
    // of the row before.
    std::size_t count = 0;
    EXPECT_EQ(replace_matches(c.text, rule, count), c.result) << c.text << " / " << c.find;
    EXPECT_EQ(count, c.count) << c.text << " / " << c.find;
  }
}

}  // namespace
}  // namespace pw
