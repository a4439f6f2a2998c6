/*
 * Renders whole bubbles with the configured font files and judges the resulting BGRA pixels. Glyph
 * shapes depend on the font, so there are no stored reference images: a bubble is compared with a
 * second rendering, with a glyph drawn directly, or by its alpha and colour values alone. Where a
 * test needs the font size or line height, it repeats the fit with compute_best_fit_fontsize on
 * matching words and target.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <opencv2/core.hpp>

#include "page_common/settings.hpp"
#include "typeset/glyph_raster.hpp"
#include "typeset/text_box_generator.hpp"

namespace pw::typeset {
namespace {

GeneratorSettings real_settings() {
  GeneratorSettings settings;
  settings.character_font_path = config::text_gen.font_path().string();
  settings.symbol_font_path = config::text_gen.symb_font_path().string();
  settings.min_bubble_size = 55;
  return settings;
}

int alpha_pixels(const cv::Mat& bgra) {
  cv::Mat alpha;
  cv::extractChannel(bgra, alpha, 3);
  return cv::countNonZero(alpha);
}

// One row per pixel with four columns lets colRange(0, 3) drop alpha. Changing the row count needs
// a continuous matrix, so a narrower submatrix cannot be passed.
double max_colour(const cv::Mat& bgra) {
  double max = 0;
  cv::minMaxLoc(bgra.reshape(1, static_cast<int>(bgra.total())).colRange(0, 3), nullptr, &max);
  return max;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(Drawing, EmptyTextGivesATransparentBlankBubble) {
  const TextBoxGenerator generator(real_settings());
  // A single blank gives the expected size: empty text still gets one line and the width of a
  // space, with 10 pixels of margin on each side.
  const FittedText fitted = generator.compute_best_fit_fontsize({U" "}, {80, 40});
  const int line = generator.get_line_h(fitted.fonts);
  ASSERT_GT(fitted.block.width, 0);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, std::vector<std::string>{"", ""}}) {
    const cv::Mat bubble = generator.create_bubble_img(words, {80, 40});
    EXPECT_EQ(bubble.type(), CV_8UC4);
    EXPECT_EQ(bubble.size(), cv::Size(10 + fitted.block.width + 10, 10 + line + 10));
    EXPECT_EQ(alpha_pixels(bubble), 0);
  }
}

TEST(Drawing, SmallBoxesGrowToTheMinimumBubbleSize) {
  const TextBoxGenerator generator(real_settings());
  const std::vector<std::string> words = {"Small", "box", "here"};
  // The longer side grows to 55 and the other keeps the ratio: 30 x 20 becomes 55 x 36.7. The
  // EXPECT_FALSE below shows that the growth changes the picture, without which the first
  // comparison would prove little.
  const cv::Mat bubble = generator.create_bubble_img(words, {30, 20});
  EXPECT_TRUE(
      same(bubble, generator.generate_textbox({U"Small", U"box", U"here"}, {55, 55.0 * 20 / 30})));
  EXPECT_FALSE(same(bubble, generator.generate_textbox({U"Small", U"box", U"here"}, {30, 20})));
  const cv::Mat tall = generator.create_bubble_img(words, {20, 30});
  EXPECT_TRUE(
      same(tall, generator.generate_textbox({U"Small", U"box", U"here"}, {55.0 * 20 / 30, 55})));
}

TEST(Drawing, OutlinePassOnlyWithAStrokeWidth) {
  GeneratorSettings settings = real_settings();
  settings.stroke_width = 0;
  const cv::Mat bare = TextBoxGenerator(settings).create_bubble_img({"No", "outline"}, {120, 60});
  EXPECT_GT(alpha_pixels(bare), 0);
  // Transparent pixels are 0 in colour as well, so one white outline pixel would be enough to
  // raise the maximum.
  EXPECT_EQ(max_colour(bare), 0);  // black glyphs only, nothing white
  const cv::Mat outlined =
      TextBoxGenerator(real_settings()).create_bubble_img({"No", "outline"}, {120, 60});
  EXPECT_EQ(max_colour(outlined), 255);
}

TEST(Drawing, SymbolsUseTheSymbolFaceAQuarterLineHigher) {
  const TextBoxGenerator generator(real_settings());
  const std::vector<std::u32string> words = {U"\u2665"};
  const cv::Mat bubble = generator.generate_textbox(words, {60, 60});
  const FittedText fitted = generator.compute_best_fit_fontsize(words, {60, 60});
  const int raise = generator.get_line_h(fitted.fonts) / 4;
  ASSERT_GT(raise, 0);

  cv::Mat expected(bubble.size(), CV_8UC4, cv::Scalar::all(0));
  const cv::Vec4b black(0, 0, 0, 255), white(255, 255, 255, 255);
  // The expected bubble is built in two passes, the white outline of width 3 first and the black
  // glyph second; the other way round, white would cover the glyph.
  const int widths[] = {3};
  const int y = 10 - raise;
  FontCache cache;
  draw_character(expected, cache, fitted.fonts.symbol_font(), U'\u2665', 10, y, white, white,
                 widths);
  draw_character(expected, cache, fitted.fonts.symbol_font(), U'\u2665', 10, y, black, white, {});
  EXPECT_TRUE(same(bubble, expected));
}

TEST(Drawing, BigFontsAreRaisedByHalfTheirSize) {
  GeneratorSettings big = real_settings();
  big.big_font_cutoff = 5;
  const std::vector<std::u32string> words = {U"Big", U"letters"};
  const cv::Mat normal = TextBoxGenerator(real_settings()).generate_textbox(words, {150, 60});
  const cv::Mat raised = TextBoxGenerator(big).generate_textbox(words, {150, 60});
  ASSERT_EQ(normal.size(), raised.size());
  const FittedText fitted = TextBoxGenerator(big).compute_best_fit_fontsize(words, {150, 60});
  // The shift is truncated, so a size of 15 would move the text up by 7 rows. The canvas keeps its
  // size: row r of the raised bubble matches row r + shift of the normal one, and the last rows
  // are left blank.
  const int shift = static_cast<int>(fitted.fonts.font_size() / 2);
  ASSERT_GT(shift, 0);
  const int rows = normal.rows - shift;
  EXPECT_TRUE(same(raised.rowRange(0, rows), normal.rowRange(shift, normal.rows)));
  EXPECT_EQ(alpha_pixels(raised.rowRange(rows, raised.rows)), 0);
}

TEST(Drawing, NarrowLinesAreCentredWithTheOddPixelRight) {
  GeneratorSettings left = real_settings();
  left.h_alignment = HAlignment::left;
  const TextBoxGenerator centred(real_settings());
  const std::vector<std::u32string> words = {U"Wide", U"words", U"on", U"top", U"x"};
  const std::pair<double, double> target{70, 70};
  const FittedText fitted = centred.compute_best_fit_fontsize(words, target);
  const TextBlock& block = fitted.block;
  ASSERT_GE(block.lines.size(), 2u);
  const auto& last = block.piece_widths.back();
  const int gap = block.width - std::accumulate(last.begin(), last.end(), 0);
  // An even gap would halve exactly and leave the rounding untested. A gap of 7 gives a shift of
  // 3, with 4 pixels on the right.
  ASSERT_EQ(gap % 2, 1) << "the fixture needs an odd gap";

  const cv::Mat a = centred.generate_textbox(words, target);
  const cv::Mat b = TextBoxGenerator(left).generate_textbox(words, target);
  // The lower part of the last line: the centred one is the left-aligned one
  // moved right by the truncated half of the gap.
  const int step = centred.get_line_h(fitted.fonts);
  // Lines above have their own gaps and thus their own shifts, so starting two thirds down the
  // last line helps to keep their ink out.
  const int top = 10 + step * static_cast<int>(block.lines.size() - 1) + step * 2 / 3;
  const int shift = gap / 2;
  const cv::Rect from(0, top, b.cols - shift, b.rows - top);
  EXPECT_TRUE(same(a(from + cv::Point(shift, 0)), b(from)));
}

}  // namespace
}  // namespace pw::typeset
