#include <gtest/gtest.h>

#include <cmath>

#include "core/utf32.hpp"
#include "typeset/text_box_generator.hpp"

namespace pw::typeset {
namespace {

// Every character is floor(size) pixels wide and the text floor(size) high,
// blanks included; the outline is ignored. With the settings below a piece
// is exactly one character width and a line one size high.
class FakeMeasurer final : public TextMeasurer {
 public:
  std::vector<UnitWidth> unit_widths(const FontManager& fonts, std::u32string_view text, int,
                                     Orientation) const override {
    std::vector<UnitWidth> units;
    for (char32_t c : text) units.push_back({unit(fonts), c == U' '});
    return units;
  }
  LineMetrics line_metrics(const FontManager& fonts, const std::vector<std::u32string>&, int,
                           Orientation) const override {
    return {unit(fonts), unit(fonts)};
  }

 private:
  static int unit(const FontManager& fonts) {
    return static_cast<int>(std::floor(fonts.font_size() + 1e-9));
  }
};

GeneratorSettings exact_settings() {
  GeneratorSettings settings;
  settings.character_font_path = "/fake/text.otf";
  settings.stroke_width = 0;
  settings.character_spacing = 0;
  settings.space_size_mod = 1.0;
  settings.line_separation_mod = 1.0;
  settings.initial_font_size = 10;
  return settings;
}

std::vector<std::string> utf8_lines(const std::vector<std::u32string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(to_utf8(line));
  return out;
}

class LayoutTest : public testing::Test {
 protected:
  FakeMeasurer measurer;
  FontManager fonts = FontManager::from_resolved_paths("/fake/text.otf", std::nullopt, 10);
  TextBoxGenerator generator{exact_settings(), measurer};
};

TEST_F(LayoutTest, PiecesSplitsAndLineHeight) {
  GeneratorSettings settings = exact_settings();
  settings.character_spacing = -3;
  settings.space_size_mod = 0.75;
  settings.line_separation_mod = 0.8;
  const TextBoxGenerator spaced(settings, measurer);
  EXPECT_EQ(spaced.get_piece_sizes(U"ab c", fonts), (std::vector<int>{7, 7, 7, 7}));
  EXPECT_EQ(spaced.get_line_h(fonts), 8);

  EXPECT_EQ(split_word(U"abcdefghijklmno"),
            std::pair(std::u32string(U"abcdefg-"), std::u32string(U"hijklmno")));
  const struct {
    const char* word;
    bool splittable;
  } cases[] = {
      {"abcdefghijklm", false},          // 13 letters
      {"abcdefghijklmn", true},          // 14 letters
      {"abcdefghij/klmnopqrst", false},  // no part reaches 14
      {"abcdefghijklmn!!", true},
      {"abcdefg\u2665hijklmnopq", false},  // a symbol cuts like punctuation
  };
  for (const auto& c : cases)
    EXPECT_EQ(generator.is_word_splittable(to_u32(c.word)), c.splittable) << c.word;
}

TEST_F(LayoutTest, WordsToLines) {
  // Width 10 per character and per blank.
  const struct {
    std::vector<std::string> words;
    int max_width;
    std::vector<std::string> lines;
  } cases[] = {
      {{"aa", "bb", "cc"}, 50, {"aa bb", "cc"}},
      {{"", "aa", "", "bb", ""}, 100, {"aa bb"}},
      {{"Hello", "..."}, 80, {"Hello..."}},
      {{"Hello", "..."}, 60, {"Hello", "..."}},
      {{"A", "-", "", "B"}, 100, {"A- B"}},
      {{"abcdefghijklmno"}, 100, {"abcdefg-", "hijklmno"}},
      // The front fits after the current line...
      {{"xx", "abcdefghijklmno"}, 120, {"xx abcdefg-", "hijklmno"}},
      // ...or the word starts the next line, where it is split again.
      {{"xx", "abcdefghijklmno"}, 100, {"xx", "abcdefg-", "hijklmno"}},
      // Never split: it stands whole on a line of its own, overflowing.
      {{"x", "abcdefghij/klmnopqrst", "y"}, 100, {"x", "abcdefghij/klmnopqrst", "y"}},
      // "..." is never split even when longer than the line.
      {{"..."}, 10, {"..."}},
  };
  for (const auto& c : cases) {
    const auto words = to_u32(c.words);
    EXPECT_EQ(utf8_lines(generator.words_to_lines(words, c.max_width, fonts)), c.lines)
        << c.words.size() << " words at " << c.max_width;
  }
}

TEST_F(LayoutTest, BestLinesBisectsFromHalfTheWidth) {
  const auto words = to_u32(std::vector<std::string>{"aaaa", "aaaa", "aaaa", "aaaa"});
  // One line is 190 wide: the first attempt breaks at 95 into two lines,
  // 90 x 20 (ratio 4.5). Three lines and one give 140 x 20 (7), four lines
  // 40 x 40 (1). The bisection never reaches the full width.
  const auto lines_for = [&](double target_ratio, double acceptable) {
    GeneratorSettings settings = exact_settings();
    settings.acceptable_aspect_ratio_difference = acceptable;
    return utf8_lines(
        TextBoxGenerator(settings, measurer).compute_best_lines(words, fonts, target_ratio).lines);
  };
  const std::vector<std::string> two = {"aaaa aaaa", "aaaa aaaa"};
  const std::vector<std::string> three_one = {"aaaa aaaa aaaa", "aaaa"};
  const std::vector<std::string> four = {"aaaa", "aaaa", "aaaa", "aaaa"};
  EXPECT_EQ(lines_for(7.0, 0.6), three_one);
  EXPECT_EQ(lines_for(19.0, 0.6), three_one);
  EXPECT_EQ(lines_for(7.0, 100), two);  // the first attempt is close enough
  EXPECT_EQ(lines_for(1.2, 0.6), four);
  EXPECT_EQ(lines_for(2.75, 0.0), two);  // |4.5 - 2.75| ties |1 - 2.75|: the earlier stays

  // A single word is laid out once, at half its width.
  EXPECT_EQ(utf8_lines(generator.compute_best_lines({U"abcdefghijklmno"}, fonts, 100.0).lines),
            (std::vector<std::string>{"abcdefg-", "hijklmno"}));
}

TEST_F(LayoutTest, FontSizeSearchEndings) {
  // One word of 4 characters: a block of 4 s x s at size s (floored).
  const struct {
    const char* name;
    double initial;
    std::pair<double, double> target;
    double expected_size;
    int expected_width;
  } cases[] = {
      {"shrinks to an exact fit", 15, {40, 10}, 10.9, 40},
      // From 15 down to 10.9 (diff -10), one step up makes it worse (+74).
      {"stops when the difference grows", 15, {41, 10}, 10.9, 40},
      {"grows to an exact fit", 15, {80, 20}, 20.0, 80},
      {"too wide to grow", 15, {30, 100}, 15.0, 60},
      // Twenty steps of 0.1 from 3 land just below 1, so 1.1 is the last size.
      {"stops above the smallest font", 3, {2, 1}, 1.1, 4},
  };
  for (const auto& c : cases) {
    GeneratorSettings settings = exact_settings();
    settings.initial_font_size = c.initial;
    const TextBoxGenerator sized(settings, measurer);
    const FittedText fitted = sized.compute_best_fit_fontsize({U"abcd"}, c.target);
    EXPECT_NEAR(fitted.fonts.font_size(), c.expected_size, 0.05) << c.name;
    EXPECT_EQ(fitted.block.width, c.expected_width) << c.name;
    EXPECT_EQ(fitted.block.lines, std::vector<std::u32string>{U"abcd"}) << c.name;
  }
  EXPECT_THROW(generator.compute_best_fit_fontsize({U"abcd"}, {10, 0}), std::domain_error);
  EXPECT_THROW(generator.compute_best_fit_fontsize({}, {10, 10}), std::domain_error);
}

// As FakeMeasurer, but sizes from 12 to 13 measure as 10: hinting can
// shrink a line by a pixel when the size grows a little.
class DippingMeasurer final : public TextMeasurer {
 public:
  std::vector<UnitWidth> unit_widths(const FontManager& fonts, std::u32string_view text, int,
                                     Orientation) const override {
    return std::vector<UnitWidth>(text.size(), {unit(fonts), false});
  }
  LineMetrics line_metrics(const FontManager& fonts, const std::vector<std::u32string>&, int,
                           Orientation) const override {
    return {unit(fonts), unit(fonts)};
  }

 private:
  static int unit(const FontManager& fonts) {
    const int whole = static_cast<int>(std::floor(fonts.font_size() + 1e-9));
    return whole == 12 ? 10 : whole;
  }
};

TEST_F(LayoutTest, FontSizeSearchIsNotStoppedByADipInTheMeasuredArea) {
  // Growing from 10 towards an exact fit at 20, past sizes where the block
  // measures smaller than one step before.
  const DippingMeasurer dipping;
  const TextBoxGenerator sized(exact_settings(), dipping);
  const FittedText fitted = sized.compute_best_fit_fontsize({U"abcd"}, {80, 20});
  EXPECT_NEAR(fitted.fonts.font_size(), 20.0, 0.05);
  EXPECT_EQ(fitted.block.width, 80);
}

}  // namespace
}  // namespace pw::typeset
