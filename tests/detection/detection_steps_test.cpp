#include "detection/detection_steps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace pw {
namespace {

using BoxList = std::vector<std::array<int, 4>>;

TEST(MakeInputBlob, StretchesToTheSquareAndLaysOutRgbPlanes) {
  // A landscape page, left half one colour and right half another: stretched,
  // not letterboxed, so the bottom row and both edge columns keep page colours.
  const int size = 64;
  cv::Mat page(113, 160, CV_8UC3, cv::Scalar(10, 20, 30));
  page.colRange(80, 160).setTo(cv::Scalar(200, 150, 100));
  const std::vector<float> blob = make_input_blob(page, size);
  ASSERT_EQ(blob.size(), 3u * size * size);

  auto at = [&](int channel, int row, int col) {
    return blob[(static_cast<std::size_t>(channel) * size + row) * size + col];
  };
  for (int row : {0, size - 1}) {
    EXPECT_FLOAT_EQ(at(0, row, 0), 30 / 255.f);
    EXPECT_FLOAT_EQ(at(1, row, 0), 20 / 255.f);
    EXPECT_FLOAT_EQ(at(2, row, 0), 10 / 255.f);
    EXPECT_FLOAT_EQ(at(0, row, size - 1), 100 / 255.f);
    EXPECT_FLOAT_EQ(at(2, row, size - 1), 200 / 255.f);
  }
  // Bilinear: the two columns at the seam are blends, not copies of a side.
  EXPECT_GT(at(0, 0, size / 2 - 1), 30 / 255.f);
  EXPECT_LT(at(0, 0, size / 2 - 1), 100 / 255.f);

  EXPECT_THROW(make_input_blob(cv::Mat(8, 8, CV_16UC3), size), std::invalid_argument);
}

TEST(ReadingOrder, RowTolerance) {
  const struct {
    std::array<int, 4> a, b;
    bool a_first, b_first;
  } cases[] = {
      {{300, 120, 350, 170}, {100, 0, 150, 50}, true, false},  // 120 apart: one row
      {{300, 121, 350, 170}, {100, 0, 150, 50}, false, true},  // 121 apart: two rows
      {{100, 0, 150, 50}, {100, 90, 130, 99}, false, false},   // same row, same x1
      {{0, -500, 10, 0}, {900, 500, 950, 600}, true, false},   // rows far apart
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reads_before(c.a, c.b), c.a_first) << c.a[1] << " vs " << c.b[1];
    EXPECT_EQ(reads_before(c.b, c.a), c.b_first) << c.b[1] << " vs " << c.a[1];
  }
}

TEST(ReadingOrder, ChainedRowsGiveAPermutationWithScoresAttached) {
  // Top edges 0..2000 in steps under 120 chain every box to its neighbours,
  // so the comparison is far from a strict weak ordering.
  std::mt19937 random(11);
  DetectionResult result;
  for (int i = 0; i < 3000; ++i) {
    const int x = static_cast<int>(random() % 1500), y = static_cast<int>(random() % 2000);
    result.boxes.push_back({x, y, x + 40, y + 40});
    result.conf.push_back(static_cast<float>(i));
  }
  const DetectionResult before = result;
  sort_reading_order(result);

  ASSERT_EQ(result.boxes.size(), before.boxes.size());
  ASSERT_EQ(result.conf.size(), before.conf.size());
  std::vector<bool> seen(before.boxes.size());
  for (std::size_t i = 0; i < result.boxes.size(); ++i) {
    const auto original = static_cast<std::size_t>(result.conf[i]);
    ASSERT_LT(original, seen.size());
    EXPECT_FALSE(seen[original]);
    seen[original] = true;
    EXPECT_EQ(result.boxes[i], before.boxes[original]);
  }
}

TEST(ReadingOrder, RowsWithoutChainsAreOrderedAndTiesKeepTheirOrder) {
  DetectionResult result;
  result.boxes = {{10, 700, 20, 710}, {50, 0, 60, 10},    {500, 300, 510, 310},
                  {50, 5, 60, 15},    {900, 90, 910, 99}, {20, 320, 30, 330}};
  result.conf = {0, 1, 2, 3, 4, 5};
  sort_reading_order(result);
  EXPECT_EQ(result.conf, (std::vector<float>{4, 1, 3, 2, 5, 0}));
}

TEST(PostprocessCandidates, EmptyTablesAndBrokenCoordinates) {
  const config::DetectionConfig settings;
  EXPECT_TRUE(postprocess_candidates(nullptr, 0, {640, 640}, settings).boxes.empty());

  // Columns: cx, cy, w, h, score. The first candidate is sound; the others
  // carry coordinates no page pixel can hold and are dropped, not converted.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::array<float, 5>> rows = {{100, 100, 20, 20, 0.9f},
                                                  {300, 300, inf, 20, 0.9f},
                                                  {nan, 500, 20, 20, 0.9f},
                                                  {5e9f, 100, 20, 20, 0.9f},
                                                  {500, 100, 20, 20, nan}};
  std::vector<float> table(5 * rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t k = 0; k < 5; ++k) table[k * rows.size() + i] = rows[i][k];
  const DetectionResult result =
      postprocess_candidates(table.data(), rows.size(), {640, 640}, settings);
  EXPECT_EQ(result.boxes, (BoxList{{90, 90, 110, 110}}));
}

}  // namespace
}  // namespace pw
