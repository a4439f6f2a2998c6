// Roles judged from the drawing around a block, and furigana split from the
// columns they stand beside, on small pages drawn with a real Japanese font.

#include "page/block_roles.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "core/utf32.hpp"
#include "page/furigana.hpp"
#include "support/bubble_pages.hpp"

namespace pw {
namespace {

using test::draw_column;
using test::kCjkFont;

constexpr int kSize = 28;

// A 600 x 400 panel page with hatched art, and one column of text drawn at
// (280, 120) after `backdrop` has drawn what stands behind it.
struct Drawn {
  cv::Mat page;
  Box box;
};

Drawn draw_case(const std::function<void(cv::Mat&)>& backdrop) {
  Drawn drawn;
  drawn.page = cv::Mat(400, 600, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(drawn.page, cv::Rect(10, 10, 580, 380), cv::Scalar(0, 0, 0), 4);
  for (int x = 30; x < 560; x += 40)
    cv::line(drawn.page, {x, 300}, {x + 30, 370}, cv::Scalar(90, 90, 90), 2);
  backdrop(drawn.page);
  cv::Rect ink;
  for (const cv::Rect& r : draw_column(drawn.page, to_u32("今日は雨"), kCjkFont, kSize, {280, 120}))
    ink = ink.area() ? (ink | r) : r;
  drawn.box = Box{ink.x - 3, ink.y - 3, ink.br().x + 3, ink.br().y + 3};
  return drawn;
}

TEST(BlockRoles, AreJudgedFromTheDrawingAroundTheText) {
  const cv::Point centre(294, 176);
  const struct {
    const char* name;
    std::function<void(cv::Mat&)> backdrop;
    BlockRole role;
  } cases[] = {
      {"a balloon", [&](cv::Mat& page) {
         cv::ellipse(page, centre, {70, 100}, 0, 0, 360, cv::Scalar(255, 255, 255), cv::FILLED);
         cv::ellipse(page, centre, {70, 100}, 0, 0, 360, cv::Scalar(0, 0, 0), 3);
       }, BlockRole::dialogue},
      {"a balloon on hatching", [&](cv::Mat& page) {
         for (int x = 0; x < 600; x += 6) cv::line(page, {x, 0}, {x + 200, 400}, cv::Scalar(80, 80, 80), 1);
         cv::ellipse(page, centre, {70, 100}, 0, 0, 360, cv::Scalar(255, 255, 255), cv::FILLED);
         cv::ellipse(page, centre, {70, 100}, 0, 0, 360, cv::Scalar(0, 0, 0), 3);
       }, BlockRole::dialogue},
      {"a narration box", [&](cv::Mat& page) {
         cv::rectangle(page, cv::Rect(262, 100, 64, 155), cv::Scalar(0, 0, 0), 2);
       }, BlockRole::narration},
      {"a narration box hanging from the panel's border", [&](cv::Mat& page) {
         cv::rectangle(page, cv::Rect(262, 10, 64, 245), cv::Scalar(0, 0, 0), 3);
       }, BlockRole::narration},
      {"a toned, hatched stretch of art", [&](cv::Mat& page) {
         page(cv::Rect(200, 60, 200, 260)).setTo(cv::Scalar(200, 200, 200));
         for (int x = 200; x < 400; x += 7)
           cv::line(page, {x, 60}, {x + 60, 320}, cv::Scalar(130, 130, 130), 1);
       }, BlockRole::outside},
      {"the open page", [](cv::Mat&) {}, BlockRole::outside},
  };
  for (const auto& c : cases) {
    const Drawn drawn = draw_case(c.backdrop);
    EXPECT_EQ(classify_blocks(drawn.page, {drawn.box}), std::vector<BlockRole>{c.role}) << c.name;
  }
  // White text on black is no balloon either.
  cv::Mat inverted;
  const Drawn plain = draw_case([&](cv::Mat& page) {
    cv::ellipse(page, centre, {70, 100}, 0, 0, 360, cv::Scalar(0, 0, 0), 3);
  });
  cv::bitwise_not(plain.page, inverted);
  EXPECT_EQ(classify_blocks(inverted, {plain.box}), std::vector<BlockRole>{BlockRole::outside});
}

// Two columns of vertical text, the right one with furigana beside its
// first two characters, and where each part's ink lies in the crop.
struct Columns {
  cv::Mat crop;
  std::vector<cv::Rect> main;
  std::vector<cv::Rect> ruby;
};

Columns columns_with_furigana(const char* beside, int beside_size = kSize / 2) {
  Columns c;
  c.crop = cv::Mat(6 * kSize, 4 * kSize, CV_8UC3, cv::Scalar(255, 255, 255));
  const int right = 2 * kSize;
  const int left = kSize / 3;
  for (const auto& [text, x] : {std::pair{"山田先生", right}, std::pair{"来ました", left}})
    for (const cv::Rect& r : draw_column(c.crop, to_u32(text), kCjkFont, kSize, {x, kSize / 2}))
      c.main.push_back(r);
  for (const cv::Rect& r : draw_column(c.crop, to_u32(beside), kCjkFont, beside_size,
                                       {right + kSize + 3, kSize / 2 + kSize / 4}))
    c.ruby.push_back(r);
  return c;
}

int ink_in(const cv::Mat& image, const cv::Rect& area) {
  cv::Mat grey;
  cv::cvtColor(image(area), grey, cv::COLOR_BGR2GRAY);
  return cv::countNonZero(grey < 128);
}

TEST(Furigana, AreSplitFromTheColumnTheyStandBesideAndNothingElseIs) {
  const Columns c = columns_with_furigana("やまだ");
  const std::vector<cv::Range> found = find_furigana_columns(c.crop);
  ASSERT_EQ(found.size(), 1u);
  const cv::Mat kept = without_columns(c.crop, found);
  for (const cv::Rect& r : c.ruby) EXPECT_EQ(ink_in(kept, r), 0) << r;
  for (const cv::Rect& r : c.main) EXPECT_EQ(ink_in(kept, r), ink_in(c.crop, r)) << r;
  // The furigana read alone: one narrow image holding all their ink.
  const cv::Mat alone = column_image(c.crop, found[0]);
  EXPECT_LT(alone.cols, kSize);
  EXPECT_GE(alone.rows, static_cast<int>(c.ruby.size()) * kSize / 2 - 4);

  // Marks that stand in a column of their own are text, not furigana.
  EXPECT_TRUE(find_furigana_columns(columns_with_furigana("！！", kSize).crop).empty());
  // Horizontal text, small kana and all, has no furigana columns.
  cv::Mat line(2 * kSize, 8 * kSize, CV_8UC3, cv::Scalar(255, 255, 255));
  const std::u32string text = to_u32("ちょっと待って");
  for (std::size_t i = 0; i < text.size(); ++i)
    draw_column(line, text.substr(i, 1), kCjkFont, kSize, {static_cast<int>(i) * kSize, kSize / 2});
  EXPECT_TRUE(find_furigana_columns(line).empty());
}

TEST(Furigana, ABlockOfFuriganaAloneJoinsItsColumn) {
  const Box column{300, 100, 330, 260};
  const struct {
    const char* name;
    Box other;
    bool joined;
  } cases[] = {
      {"thin, close beside, within its height", {333, 110, 345, 170}, true},
      {"on the left side", {285, 150, 297, 200}, true},
      {"too far away", {360, 110, 372, 170}, false},
      {"as wide as the column", {333, 110, 363, 170}, false},
      {"below the column", {333, 250, 345, 320}, false},
  };
  for (const auto& c : cases) {
    const std::vector<Box> joined = join_furigana_blocks({column, c.other});
    ASSERT_EQ(joined.size(), c.joined ? 1u : 2u) << c.name;
    if (c.joined) {
      EXPECT_EQ(joined[0].x1, std::min(column.x1, c.other.x1)) << c.name;
      EXPECT_EQ(joined[0].x2, std::max(column.x2, c.other.x2)) << c.name;
    }
  }
  // A horizontal line is no main column.
  EXPECT_EQ(join_furigana_blocks({{100, 100, 300, 130}, {150, 133, 180, 140}}).size(), 2u);
}

}  // namespace
}  // namespace pw
