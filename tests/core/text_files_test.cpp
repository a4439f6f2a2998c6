/*
 * Covers text clean-up at the byte level and the way files are replaced on disk. A write goes
 * through a temporary file beside its target, so the tests also settle which names count as
 * transient and when leftovers of a crash are deleted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "core/files.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachIllFormedSequenceOnce) {
  auto check = [](std::string_view bytes, std::string_view expected) {
    EXPECT_EQ(decode_utf8_lossy(bytes), expected);
  };
  check("caf\xc3\xa9", "caf\xc3\xa9");
  // The literals are split because "b" is a hex digit and would otherwise become part of the
  // escape.
  check(
      "a\xff"
      "b",
      "a\xEF\xBF\xBD"
      "b");
  check("\xe2\x82", "\xEF\xBF\xBD");  // truncated: one replacement
  check(
      "\xe2\x82"
      "x",
      "\xEF\xBF\xBD"
      "x");
  // ED cannot be followed by A0, so no byte continues a sequence and each is replaced alone. E2 82
  // above is a valid start and counts as one.
  check("\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate: three
  check("\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80");
}

TEST(Text, TrimAndCountUseCodePoints) {
  EXPECT_EQ(trim_unicode("\u3000 a b\t\n"), "a b");
  EXPECT_EQ(trim_unicode(" \u00a0 "), "");
  // Six bytes, of 2 + 3 + 1, make three code points.
  EXPECT_EQ(count_code_points("\u00e9\u65e5a"), 3u);
  // Incomplete or non-hex escapes stay as they are, and "+" is not turned into a space.
  EXPECT_EQ(percent_decode("a%20b%2Fc%zz+%4"), "a b/c%zz+%4");
}

TEST(WriteFileAtomically, ReplacesTheTargetWhole) {
  test::TempDir dir;
  const auto target = dir.path() / "out.txt";
  test::write_file(target, "old");
  write_file_atomically(target, "new content");
  EXPECT_EQ(read_file(target), "new content");
  // One entry in the folder means that the temporary file has gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no leftovers
}

TEST(WriteFileAtomically, AFailureLeavesTheTargetAlone) {
  test::TempDir dir;
  const auto missing_folder = dir.path() / "nope" / "out.txt";
  EXPECT_THROW(write_file_atomically(missing_folder, "x"), std::runtime_error);
  EXPECT_THROW(read_file(dir.path() / "absent.txt"), std::runtime_error);
}

// A temporary name needs a leading dot, the name of its target and exactly six characters at the
// end. A name that lacks one of these is not ours to delete.
TEST(TransientFiles, OnlyOurTemporaryFilesAndJournalsAreTransient) {
  const struct {
    const char* name;
    bool transient;
  } cases[] = {
      {".book.json.pw-tmp-a1B2c3", true},    {".notes.txt.pw-journal", true},
      {"book.json.pw-tmp-a1B2c3", false},    {".pw-tmp-a1B2c3", false},
      {".book.json.pw-tmp-a1B2", false},     {".pw-journal", false},
      {".book.json.XXXXXX", false},          {"notes.pw-journal", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_transient_file_name(c.name), c.transient) << c.name;
  EXPECT_EQ(journal_path_of("/w/a b.json"), "/w/.a b.json.pw-journal");
}

TEST(TransientFiles, LeftoversOfEarlierProcessesAreRemoved) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  auto make = [&](const std::string& name, bool old) {
    test::write_file(dir.path() / name, "x");
    // Setting the time back by an hour makes a file look abandoned.
    if (old) fs::last_write_time(dir.path() / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  make(".a.txt.pw-tmp-AAAAAA", true);      // a crash mid-write: removed
  make(".b.txt.pw-tmp-BBBBBB", false);     // a write in progress now: kept
  make(".c.json.pw-journal", false);       // its file is gone: removed
  make("d.json", true);
  make(".d.json.pw-journal", true);        // belongs to d.json: kept
  make(".e.txt.XXXXXX", true);             // not ours: kept
  // The two are .a.txt's old temporary file and .c.json's journal. Age does not decide for
  // journals: the fresh one goes because its file is missing, the old one stays because d.json
  // exists.
  EXPECT_EQ(remove_leftovers(dir.path()), 2u);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{".b.txt.pw-tmp-BBBBBB", "d.json", ".d.json.pw-journal",
                                         ".e.txt.XXXXXX"}));

  // The first write into a folder sweeps it.
  test::TempDir other;
  test::write_file(other.path() / ".f.txt.pw-tmp-FFFFFF", "x");
  fs::last_write_time(other.path() / ".f.txt.pw-tmp-FFFFFF",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  write_file_atomically(other.path() / "f.txt", "new");
  EXPECT_FALSE(fs::exists(other.path() / ".f.txt.pw-tmp-FFFFFF"));
  EXPECT_EQ(read_file(other.path() / "f.txt"), "new");
}

}  // namespace
}  // namespace pw
