/*
 * Covers the layers below whole bubbles: measuring text units, caching faces and shaped words, and
 * drawing single glyphs with draw_character. Widths and pixels depend on the font file, so the
 * checks are relations, such as wider with an outline, equal after a shift or bounded by a
 * capacity, and hold few absolute values. A FontCache is passed in by the caller and can be
 * shared, which the last test does across threads.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <opencv2/core.hpp>
#include <thread>

#include "page_common/settings.hpp"
#include "typeset/glyph_raster.hpp"
#include "typeset/text_layout.hpp"
#include "typeset/text_measurer.hpp"

namespace pw::typeset {
namespace {

const std::string& comic_path() {
  static const std::string path = config::text_gen.font_path().string();
  return path;
}

const cv::Vec4b BLACK(0, 0, 0, 255);
const cv::Vec4b WHITE(255, 255, 255, 255);

// The default argument is evaluated on each call, so a measurer gets a fresh cache unless one is
// passed. The chain's last argument is a path that does not exist, leaving the given font file as
// the source of glyphs.
ShapingMeasurer comic_measurer(std::shared_ptr<FontCache> cache = std::make_shared<FontCache>()) {
  return ShapingMeasurer(std::make_shared<const TextShaper>(
      FontChain(comic_path(), std::nullopt, "en", "/nonexistent"), std::move(cache)));
}

TEST(Glyphs, MeasuringRule) {
  const ShapingMeasurer measurer = comic_measurer();
  const auto widths = [&](std::u32string_view text, double size, int stroke) {
    std::vector<int> out;
    for (const UnitWidth& unit :
         measurer.unit_widths(FontManager::from_resolved_paths(comic_path(), std::nullopt, size),
                              text, stroke, Orientation::horizontal))
      out.push_back(unit.width);
    return out;
  };
  ASSERT_EQ(widths(U" ", 20.5, 0).size(), 1u);
  EXPECT_GT(widths(U" ", 20.5, 0)[0], 0);  // no ink, but the advance counts
  // One unit per letter; an outline adds its width to every unit.
  const auto plain = widths(U"Wave", 20.5, 0);
  ASSERT_EQ(plain.size(), 4u);
  auto outlined = widths(U"Wave", 20.5, 3);
  for (int& width : outlined) width -= 3;
  EXPECT_EQ(outlined, plain);
  // Fractional sizes are sizes of their own.
  const auto sum = [](const std::vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0); };
  // Rounding to whole pixels can hide a step of 0.6 in a single letter, so the widths are summed
  // over the alphabet.
  EXPECT_LT(sum(widths(ALPHABET, 20.0, 0)), sum(widths(ALPHABET, 20.6, 0)));
  // The line height: the lowest ink of the alphabet, plus the outline.
  const FontManager fonts = FontManager::from_resolved_paths(comic_path(), std::nullopt, 20);
  EXPECT_EQ(measurer.line_metrics(fonts, {}, 3, Orientation::horizontal).height,
            measurer.line_metrics(fonts, {}, 0, Orientation::horizontal).height + 3);
}

TEST(Glyphs, BoundedCachesAndMissingFiles) {
  FontCache cache;
  // Every size is a different font to the cache: 70 sizes from 30 to 64.5 in steps of 0.5 must
  // leave exactly FONT_CACHE_CAPACITY entries, so a capacity above 70 would need more iterations
  // here.
  for (int i = 0; i < 70; ++i) cache.load_face(Font(comic_path(), 30 + i * 0.5));
  EXPECT_EQ(cache.size(), FONT_CACHE_CAPACITY);
  FontCache small(3);
  for (int i = 0; i < 5; ++i) small.load_face(Font(comic_path(), 10 + i));
  EXPECT_EQ(small.size(), 3u);

  EXPECT_THROW(cache.load_face(Font("/nonexistent/missing.otf", 15)), std::runtime_error);
  // On Linux this file exists and can be read but is not a font, so it fails later than a missing
  // path. covers reports false where load_face throws.
  EXPECT_THROW(cache.load_face(Font("/proc/self/cmdline", 15)), std::runtime_error);
  EXPECT_FALSE(cache.covers(Font("/nonexistent/missing.otf", 15), U"a"));

  // Shaped words are kept, up to the shaper's bound.
  const TextShaper shaper(FontChain(comic_path(), std::nullopt, "en", "/nonexistent"),
                          std::make_shared<FontCache>(), 64);
  shaper.shape_line(U"Same words", 17.25, 2, Orientation::horizontal);
  const std::size_t entries = shaper.cache_size();
  shaper.shape_line(U"Same words", 17.25, 2, Orientation::horizontal);
  EXPECT_EQ(shaper.cache_size(), entries);
  shaper.shape_line(U"Same words", 17.25, 1,
                    Orientation::horizontal);  // the outline is part of the key
  EXPECT_GT(shaper.cache_size(), entries);
  // The letters repeat after 26 words, but the sizes 10 to 209 keep all 200 requests distinct, far
  // more than the bound of 64.
  for (int i = 0; i < 200; ++i)
    shaper.shape_line(U"word" + std::u32string(1, U'a' + i % 26), 10 + i, 0,
                      Orientation::horizontal);
  EXPECT_LE(shaper.cache_size(), 64u);
}

TEST(Glyphs, DrawsBlendedOutlinedAndClipped) {
  FontCache cache;
  const Font font(comic_path(), 30);
  const int widths[] = {3};
  cv::Mat plain(50, 50, CV_8UC4, cv::Scalar::all(0));
  draw_character(plain, cache, font, U'O', 10, 5, BLACK, WHITE, {});
  cv::Mat outlined(50, 50, CV_8UC4, cv::Scalar::all(0));
  draw_character(outlined, cache, font, U'O', 10, 5, BLACK, WHITE, widths);

  std::vector<cv::Mat> plain_channels, outlined_channels;
  cv::split(plain, plain_channels);
  cv::split(outlined, outlined_channels);
  // Black ink on a transparent canvas: colour stays 0, coverage goes to alpha,
  // with anti-aliased edges.
  EXPECT_EQ(cv::countNonZero(plain_channels[0]), 0);
  EXPECT_GT(cv::countNonZero(plain_channels[3] == 255), 0);
  EXPECT_GT(cv::countNonZero((plain_channels[3] > 0) & (plain_channels[3] < 255)), 0);
  // The outline grows the ink and shows white around it.
  EXPECT_GT(cv::countNonZero(outlined_channels[3]), cv::countNonZero(plain_channels[3]));
  // The glyph itself is black and adds nothing to the colour channels, so full red can come only
  // from the outline.
  EXPECT_GT(cv::countNonZero(outlined_channels[2] == 255), 0);

  // Drawing past the edges keeps the part inside, identical to the unclipped
  // drawing shifted.
  cv::Mat clipped(50, 50, CV_8UC4, cv::Scalar::all(0));
  // Moving the origin from (10, 5) to (-10, -8) shifts the drawing by 20 columns and 13 rows.
  // Pixel (0, 0) here matches (20, 13) there, and 50 - 20 = 30 columns by 50 - 13 = 37 rows remain
  // to compare.
  draw_character(clipped, cache, font, U'O', -10, -8, BLACK, WHITE, widths);
  EXPECT_EQ(
      cv::norm(clipped(cv::Rect(0, 0, 30, 37)), outlined(cv::Rect(20, 13, 30, 37)), cv::NORM_INF),
      0);
  cv::Mat far(10, 10, CV_8UC4, cv::Scalar::all(0));
  // A glyph wholly off the canvas must leave it untouched and must not throw.
  draw_character(far, cache, font, U'O', 500, -500, BLACK, WHITE, widths);
  EXPECT_EQ(cv::countNonZero(far.reshape(1)), 0);
}

TEST(Glyphs, OneFaceFromSeveralThreads) {
  FontCache cache;
  const Font font(comic_path(), 23.7);
  const auto draw = [&] {
    cv::Mat canvas(60, 400, CV_8UC4, cv::Scalar::all(0));
    const int widths[] = {1, 2, 3};
    int x = 5;
    for (char32_t c : std::u32string_view(U"Threads share faces")) {
      draw_character(canvas, cache, font, c, x, 10, BLACK, WHITE, widths);
      x += 18;
    }
    return canvas;
  };
  // The reference is drawn before any thread starts, with the same cache and font that the threads
  // then use at once.
  const cv::Mat expected = draw();
  // Sized up front so that the references held by the threads stay valid; each thread writes its
  // own element, and the results are read only after the joins.
  std::vector<cv::Mat> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&] { result = draw(); });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(cv::norm(result, expected, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace pw::typeset
