/*
 * Checks the lookup between language codes and names in both directions. Input is trimmed and
 * compared without regard to case, unknown text passes through with its case kept, and absent or
 * blank input gives the caller's fallback.
 */
#include "core/language_codes.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace pw {
namespace {

// The order of the table counts as well as its content, hence the checks on both ends.
TEST(LanguageCodes, TableFollowsThePageList) {
  const auto& table = language_code_to_name_table();
  ASSERT_EQ(table.size(), 109u);
  EXPECT_EQ(table.front(), (std::pair<std::string, std::string>{"auto", "Japanese"}));
  EXPECT_EQ(table.back(), (std::pair<std::string, std::string>{"zu", "Zulu"}));
}

TEST(LanguageCodes, NormalizeGivesStableCodes) {
  auto check = [](std::optional<std::string_view> value, const char* expected,
                  std::string_view fallback = "auto") {
    EXPECT_EQ(normalize_language_code(value, fallback), expected) << value.value_or("(absent)");
  };
  check(" JA ", "ja");
  check("Japanese", "ja");
  check("japanese", "ja");
  check("zh-CN", "zh-cn");
  check("Chinese (Simplified)", "zh-cn");
  check("Chinese", "zh");
  check("Hebrew", "he");
  // Two codes share the name Hebrew: a code that is already known stays as it is, while the name
  // leads to "he".
  check("iw", "iw");
  check("Auto", "auto");
  check("Norwegian Bokmål", "nb");
  check("Klingon", "Klingon");
  check("  Klingon\t", "Klingon");
  check("\u3000French\u3000", "fr");  // ideographic spaces are white space too
  check("", "auto");
  check("   ", "en", "en");
  check(std::nullopt, "en", "en");
}

// Folding can change the length, as ß becomes "ss", so a byte-by-byte lowering would not do.
TEST(LanguageCodes, CaseFoldingIsFullUnicode) {
  EXPECT_EQ(casefold_utf8("Straße"), "strasse");
  EXPECT_EQ(normalize_language_code("GERMAN"), "de");
  EXPECT_EQ(normalize_language_code("Straße"), "Straße");  // unknown: case kept
}

TEST(LanguageCodes, NamesForCodesAndNames) {
  auto check = [](std::optional<std::string_view> value, const char* expected,
                  std::string_view fallback = "") {
    EXPECT_EQ(language_code_to_name(value, fallback), expected) << value.value_or("(absent)");
  };
  // "auto" has a table entry of its own, so it yields Japanese and not the fallback.
  check("auto", "Japanese");
  check("iw", "Hebrew");
  check("he", "Hebrew");
  check("ENGLISH", "English");
  check("zh-TW", "Chinese (Traditional)");
  check("Klingon", "Klingon");
  check("nb", "Norwegian Bokmål");
  check("Norwegian Nynorsk", "Norwegian Nynorsk");
  check("no", "Norwegian");
  check("", "English", "English");
  check(std::nullopt, "English", "English");
}

}  // namespace
}  // namespace pw
