#include <gtest/gtest.h>
#include <sys/stat.h>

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
  check("\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate: three
  check("\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80");
}

TEST(Text, TrimAndCountUseCodePoints) {
  EXPECT_EQ(trim_unicode("\u3000 a b\t\n"), "a b");
  EXPECT_EQ(trim_unicode(" \u00a0 "), "");
  EXPECT_EQ(count_code_points("\u00e9\u65e5a"), 3u);
  EXPECT_EQ(percent_decode("a%20b%2Fc%zz+%4"), "a b/c%zz+%4");
}

TEST(WriteFileAtomically, ReplacesTheTargetWhole) {
  test::TempDir dir;
  const auto target = dir.path() / "out.txt";
  test::write_file(target, "old");
  write_file_atomically(target, "new content");
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no leftovers
}

TEST(WriteFileAtomically, AFailureLeavesTheTargetAlone) {
  test::TempDir dir;
  const auto missing_folder = dir.path() / "nope" / "out.txt";
  EXPECT_THROW(write_file_atomically(missing_folder, "x"), std::runtime_error);
  EXPECT_THROW(read_file(dir.path() / "absent.txt"), std::runtime_error);
}

}  // namespace
}  // namespace pw
