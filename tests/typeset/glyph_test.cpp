#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <thread>

#include "pipeline/settings.hpp"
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

TEST(Glyphs, MeasuringRule) {
  const Font font(comic_path(), 20.5);
  EXPECT_GT(freetype_text_size(font, U" ", 0).width, 0);  // no ink, but the advance counts
  EXPECT_GT(freetype_text_size(font, U"g", 0).height, freetype_text_size(font, U"x", 0).height);
  // An outline adds its width to the right and bottom edges only.
  for (const char32_t* text : {U" ", U"g", U"Wave"}) {
    const TextSize plain = freetype_text_size(font, text, 0);
    EXPECT_EQ(freetype_text_size(font, text, 3), (TextSize{plain.width + 3, plain.height + 3}));
  }
  // Fractional sizes are sizes of their own.
  EXPECT_LT(freetype_text_size(Font(comic_path(), 20.0), ALPHABET, 0).width,
            freetype_text_size(Font(comic_path(), 20.6), ALPHABET, 0).width);
}

TEST(Glyphs, CachesAndMissingFiles) {
  const TextMeasurer& measurer = freetype_measurer();
  const Font font(comic_path(), 17.25);
  const TextSize first = measurer.measure(font, U"Q", 2);
  const std::size_t entries = measurement_cache_size();
  EXPECT_EQ(measurer.measure(font, U"Q", 2), first);
  EXPECT_EQ(measurement_cache_size(), entries);
  measurer.measure(font, U"Q", 1);  // the stroke width is part of the key
  EXPECT_EQ(measurement_cache_size(), entries + 1);

  for (int i = 0; i < 70; ++i) load_face(Font(comic_path(), 30 + i * 0.5));
  EXPECT_EQ(font_cache_size(), FONT_CACHE_CAPACITY);

  const Font missing("/nonexistent/missing.otf", 15);
  EXPECT_THROW(measurer.measure(missing, U"a", 0), std::runtime_error);
  const Font not_a_font("/proc/self/cmdline", 15);
  EXPECT_THROW(load_face(not_a_font), std::runtime_error);
}

TEST(Glyphs, DrawsBlendedOutlinedAndClipped) {
  const Font font(comic_path(), 30);
  const int widths[] = {3};
  cv::Mat plain(50, 50, CV_8UC4, cv::Scalar::all(0));
  draw_character(plain, font, U'O', 10, 5, BLACK, WHITE, {});
  cv::Mat outlined(50, 50, CV_8UC4, cv::Scalar::all(0));
  draw_character(outlined, font, U'O', 10, 5, BLACK, WHITE, widths);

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
  EXPECT_GT(cv::countNonZero(outlined_channels[2] == 255), 0);

  // Drawing past the edges keeps the part inside, identical to the unclipped
  // drawing shifted.
  cv::Mat clipped(50, 50, CV_8UC4, cv::Scalar::all(0));
  draw_character(clipped, font, U'O', -10, -8, BLACK, WHITE, widths);
  EXPECT_EQ(
      cv::norm(clipped(cv::Rect(0, 0, 30, 37)), outlined(cv::Rect(20, 13, 30, 37)), cv::NORM_INF),
      0);
  cv::Mat far(10, 10, CV_8UC4, cv::Scalar::all(0));
  draw_character(far, font, U'O', 500, -500, BLACK, WHITE, widths);
  EXPECT_EQ(cv::countNonZero(far.reshape(1)), 0);
}

TEST(Glyphs, OneFaceFromSeveralThreads) {
  const Font font(comic_path(), 23.7);
  const auto draw = [&] {
    cv::Mat canvas(60, 400, CV_8UC4, cv::Scalar::all(0));
    const int widths[] = {1, 2, 3};
    int x = 5;
    for (char32_t c : std::u32string_view(U"Threads share faces")) {
      draw_character(canvas, font, c, x, 10, BLACK, WHITE, widths);
      x += freetype_text_size(font, std::u32string(1, c), 3).width - 3;
    }
    return canvas;
  };
  const cv::Mat expected = draw();
  std::vector<cv::Mat> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&] { result = draw(); });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(cv::norm(result, expected, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace pw::typeset
