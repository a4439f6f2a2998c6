#include "detection/db_steps.hpp"

#include <gtest/gtest.h>

namespace pw {
namespace {

cv::Mat map_of(cv::Size size) {
  return cv::Mat::zeros(size, CV_32FC1);
}

TEST(DbInputSize, MultiplesOf32WithTheLongerSideCapped) {
  struct Case {
    cv::Size page;
    int limit;
    cv::Size expected;
  };
  const Case cases[] = {
      {{1200, 1700}, 960, {672, 960}},  // shrunk, then each side rounded
      {{960, 500}, 960, {960, 512}},    // at the cap: only rounded
      {{100, 50}, 960, {96, 64}},       // small pages are not enlarged
      {{10, 10}, 960, {32, 32}},        // never below 32
      {{4000, 300}, 1280, {1280, 96}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(db_input_size(c.page, c.limit), c.expected) << c.page << " limit " << c.limit;
  EXPECT_THROW(db_input_size({0, 10}, 960), std::invalid_argument);
}

TEST(MakeDbBlob, NormalisesEachChannelInBgrOrder) {
  cv::Mat page(40, 64, CV_8UC3, cv::Scalar(255, 0, 128));
  const std::vector<float> blob = make_db_blob(page, {32, 64});
  const std::size_t plane = 32 * 64;
  ASSERT_EQ(blob.size(), 3 * plane);
  EXPECT_NEAR(blob[0], (1.0f - 0.485f) / 0.229f, 1e-5);
  EXPECT_NEAR(blob[plane], (0.0f - 0.456f) / 0.224f, 1e-5);
  EXPECT_NEAR(blob[2 * plane + plane - 1], (128 / 255.0f - 0.406f) / 0.225f, 1e-5);
  EXPECT_THROW(make_db_blob(cv::Mat(8, 8, CV_8UC1), {32, 32}), std::invalid_argument);
}

TEST(Unclip, GrowsEverySideByAreaTimesRatioOverPerimeter) {
  // 40 x 10: area 400, perimeter 100, ratio 1.5 -> 6 pixels on each side.
  const cv::RotatedRect grown = unclip(cv::RotatedRect({50, 20}, {40, 10}, 30), 1.5f);
  EXPECT_FLOAT_EQ(grown.size.width, 52);
  EXPECT_FLOAT_EQ(grown.size.height, 22);
  EXPECT_EQ(grown.center, cv::Point2f(50, 20));
  EXPECT_FLOAT_EQ(grown.angle, 30);
}

TEST(DbTextLines, KeepsConfidentRegionsAndUnclipsThem) {
  cv::Mat probability = map_of({200, 100});
  probability(cv::Rect(20, 10, 40, 10)).setTo(0.9);    // a line
  probability(cv::Rect(100, 10, 40, 10)).setTo(0.25);  // below the binary threshold
  probability(cv::Rect(20, 50, 40, 10)).setTo(0.4);    // text pixels, but a weak region
  probability(cv::Rect(150, 60, 2, 2)).setTo(0.95);    // too small
  // A rim of faint pixels lowers the mean of the region it belongs to.
  probability(cv::Rect(100, 60, 30, 30)).setTo(0.31);
  probability(cv::Rect(110, 70, 10, 10)).setTo(1.0);

  const std::vector<ScoredBox> lines = db_text_lines(probability, DbSettings{});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NEAR(lines[0].score, 0.9, 1e-5);
  // The region's rectangle runs through pixel centres (39 x 9); grown by
  // 39 * 9 * 1.5 / (2 * 48) on each side around its centre (39.5, 14.5).
  const float d = 39.0f * 9 * 1.5f / 96;
  EXPECT_NEAR(lines[0].box.x, 39.5 - 19.5 - d, 0.05);
  EXPECT_NEAR(lines[0].box.y, 14.5 - 4.5 - d, 0.05);
  EXPECT_NEAR(lines[0].box.width, 39 + 2 * d, 0.05);
  EXPECT_NEAR(lines[0].box.height, 9 + 2 * d, 0.05);

  DbSettings lenient;
  lenient.box_threshold = 0.3f;
  EXPECT_EQ(db_text_lines(probability, lenient).size(), 3u);
  EXPECT_THROW(db_text_lines(cv::Mat::zeros(4, 4, CV_8UC1), DbSettings{}), std::invalid_argument);
}

TEST(GroupTextBlocks, JoinsColumnsAndStackedLinesOfOneBlock) {
  struct Case {
    const char* name;
    std::vector<cv::Rect2f> lines;
    std::vector<cv::Rect2f> blocks;  // in order of their first line
  };
  const Case cases[] = {
      {"three columns, small gaps",
       {{200, 10, 30, 150}, {160, 10, 30, 150}, {120, 10, 30, 60}},
       {{120, 10, 110, 150}}},
      {"columns too far apart",
       {{200, 10, 30, 150}, {130, 10, 30, 150}},
       {{200, 10, 30, 150}, {130, 10, 30, 150}}},
      {"stacked centred lines", {{0, 0, 200, 30}, {40, 36, 120, 30}}, {{0, 0, 200, 66}}},
      {"lines side by side in one row",
       {{0, 0, 200, 30}, {210, 0, 200, 30}},
       {{0, 0, 200, 30}, {210, 0, 200, 30}}},
      {"a column and a single character beside its head",
       {{200, 10, 30, 150}, {165, 10, 30, 30}},
       {{165, 10, 65, 150}}},
      {"a column beside a much larger one",
       {{200, 10, 30, 150}, {100, 10, 90, 300}},
       {{200, 10, 30, 150}, {100, 10, 90, 300}}},
      {"a column and a line that touch",
       {{200, 10, 30, 150}, {40, 165, 150, 30}},
       {{200, 10, 30, 150}, {40, 165, 150, 30}}},
      {"chained: the first and third join through the second",
       {{0, 0, 30, 150}, {80, 0, 30, 150}, {40, 0, 30, 150}},
       {{0, 0, 110, 150}}},
  };
  for (const Case& c : cases) {
    std::vector<ScoredBox> lines;
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      lines.push_back({c.lines[i], 0.6f + 0.1f * static_cast<float>(i)});
    const std::vector<ScoredBox> blocks = group_text_blocks(lines, DbSettings{});
    ASSERT_EQ(blocks.size(), c.blocks.size()) << c.name;
    for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].box, c.blocks[i]) << c.name;
    if (c.blocks.size() == 1) {
      float mean = 0;
      for (const ScoredBox& line : lines) mean += line.score / static_cast<float>(lines.size());
      EXPECT_NEAR(blocks[0].score, mean, 1e-5) << c.name;
    }
  }
}

TEST(DbPostprocess, ScalesToThePageAndReturnsBlocksInReadingOrder) {
  // A map at a tenth of the page: two columns on the left, one on the right,
  // a line further down.
  cv::Mat probability = map_of({64, 48});
  probability(cv::Rect(4, 4, 5, 20)).setTo(0.9);
  probability(cv::Rect(11, 4, 5, 20)).setTo(0.9);
  probability(cv::Rect(44, 4, 5, 20)).setTo(0.8);
  probability(cv::Rect(10, 40, 30, 5)).setTo(0.7);
  // The last map column reaches beyond the page once unclipped.
  probability(cv::Rect(58, 30, 6, 6)).setTo(0.9);

  const cv::Size page(640, 480);
  const std::vector<ScoredBox> lines = db_page_lines(probability, page, DbSettings{});
  ASSERT_EQ(lines.size(), 5u);
  for (const ScoredBox& line : lines) {
    EXPECT_GE(line.box.x, 0);
    EXPECT_LE(line.box.x + line.box.width, 640);
  }
  const DetectionResult result = db_blocks(lines, DbSettings{});
  ASSERT_EQ(result.boxes.size(), 4u);
  ASSERT_EQ(result.conf.size(), 4u);
  // Right to left within the top row, then down the page.
  EXPECT_NEAR(result.boxes[0][0], 420, 15);
  EXPECT_NEAR(result.conf[0], 0.8, 1e-5);
  EXPECT_LT(result.boxes[1][0], 40);
  EXPECT_GT(result.boxes[1][2], 150);  // both left columns in one block
  EXPECT_NEAR(result.conf[1], 0.9, 1e-5);
  EXPECT_EQ(result.boxes[2][2], 640);  // clipped
  EXPECT_GT(result.boxes[3][1], 350);
  EXPECT_TRUE(db_page_lines(cv::Mat(), page, DbSettings{}).empty());
}

}  // namespace
}  // namespace pw
