// Small drawn layouts read in both directions: the panels found from the
// drawing and the order of the text blocks in them.

#include "page/reading_order.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace pw {
namespace {

// A white page with panel borders (outlines) and filled marks (art or text).
struct Drawing {
  std::vector<Box> borders;
  std::vector<Box> fills;
};

cv::Mat draw(const Drawing& drawing, int width = 600, int height = 900) {
  cv::Mat page(height, width, CV_8UC3, cv::Scalar(250, 250, 250));
  for (const Box& b : drawing.borders)
    cv::rectangle(page, cv::Point(b.x1, b.y1), cv::Point(b.x2 - 1, b.y2 - 1), cv::Scalar(0, 0, 0),
                  3);
  for (const Box& b : drawing.fills)
    cv::rectangle(page, cv::Point(b.x1, b.y1), cv::Point(b.x2 - 1, b.y2 - 1),
                  cv::Scalar(30, 30, 30), cv::FILLED);
  return page;
}

// A block in the middle of a panel.
Box inside(const Box& panel, int dx = 0) {
  const int cx = (panel.x1 + panel.x2) / 2 + dx;
  const int cy = (panel.y1 + panel.y2) / 2;
  return {cx - 20, cy - 30, cx + 20, cy + 30};
}

TEST(ReadingOrder, PanelsAndBlocksInBothDirections) {
  // 2 x 3 grid with gutters.
  const std::vector<Box> grid = {{20, 20, 290, 300},  {310, 20, 580, 300},  {20, 320, 290, 600},
                                 {310, 320, 580, 600}, {20, 620, 290, 880}, {310, 620, 580, 880}};
  // A tall panel on the right beside two stacked on the left.
  const std::vector<Box> inset = {{20, 20, 290, 440}, {20, 460, 290, 880}, {310, 20, 580, 880}};
  // Four stacked strips.
  const std::vector<Box> strip = {{20, 20, 580, 230}, {20, 240, 580, 450}, {20, 460, 580, 670},
                                  {20, 680, 580, 880}};
  // One outline split by a cross of borders, with no gutter at all.
  const Drawing shared{.borders = {{20, 20, 580, 880}, {20, 20, 300, 450}, {300, 450, 580, 880}},
                       .fills = {}};
  const std::vector<Box> quarters = {{20, 20, 300, 450}, {300, 20, 580, 450}, {20, 450, 300, 880},
                                     {300, 450, 580, 880}};
  // No borders: two columns of text separated by white space.
  const Drawing borderless{
      .borders = {},
      .fills = {{40, 40, 260, 400}, {340, 40, 560, 400}, {40, 480, 260, 860}, {340, 480, 560, 860}}};

  const struct {
    const char* name;
    Drawing drawing;
    std::vector<Box> blocks;
    std::size_t panels;
    std::vector<std::size_t> rtl;
    std::vector<std::size_t> ltr;
  } cases[] = {
      {"2 x 3 grid",
       {grid, {}},
       {inside(grid[0]), inside(grid[1]), inside(grid[2]), inside(grid[3]), inside(grid[4]),
        inside(grid[5])},
       6,
       {1, 0, 3, 2, 5, 4},
       {0, 1, 2, 3, 4, 5}},
      {"tall panel beside two",
       {inset, {}},
       {inside(inset[0]), inside(inset[1]), inside(inset[2])},
       3,
       {2, 0, 1},
       {0, 1, 2}},
      {"four-panel strip",
       {strip, {}},
       {inside(strip[3]), inside(strip[1]), inside(strip[0]), inside(strip[2])},
       4,
       {2, 1, 3, 0},
       {2, 1, 3, 0}},
      {"shared borders",
       shared,
       {inside(quarters[3]), inside(quarters[2]), inside(quarters[1]), inside(quarters[0])},
       4,
       {2, 3, 0, 1},
       {3, 2, 1, 0}},
      {"borderless columns",
       borderless,
       {inside(borderless.fills[0]), inside(borderless.fills[1]), inside(borderless.fills[2]),
        inside(borderless.fills[3])},
       4,
       {1, 0, 3, 2},
       {0, 1, 2, 3}},
      // Two columns of vertical text side by side in one panel, then one below.
      {"blocks in one panel",
       {{{20, 20, 580, 880}}, {}},
       {{100, 100, 160, 400}, {300, 120, 360, 380}, {200, 600, 260, 800}},
       1,
       {1, 0, 2},
       {0, 1, 2}},
      {"a blank page is one panel", {}, {{300, 700, 340, 760}, {100, 100, 140, 160}}, 1, {1, 0},
       {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat page = draw(c.drawing);
    for (const ReadingDirection direction :
         {ReadingDirection::right_to_left, ReadingDirection::left_to_right}) {
      const bool rtl = direction == ReadingDirection::right_to_left;
      SCOPED_TRACE(rtl ? "right to left" : "left to right");
      const std::vector<Panel> panels = find_panels(page, direction);
      EXPECT_EQ(panels.size(), c.panels);
      const BlockOrder order = order_blocks(c.blocks, panels, direction);
      EXPECT_EQ(order.order, rtl ? c.rtl : c.ltr);
    }
  }
}

TEST(ReadingOrder, ALargePageIsCutAtHalfSizeAndAnsweredInItsOwnPixels) {
  const std::vector<Box> grid = {{20, 20, 290, 300},  {310, 20, 580, 300},  {20, 320, 290, 600},
                                 {310, 320, 580, 600}, {20, 620, 290, 880}, {310, 620, 580, 880}};
  cv::Mat page;
  cv::resize(draw({grid, {}}), page, cv::Size(1800, 2700), 0, 0, cv::INTER_NEAREST);
  const std::vector<Panel> panels = find_panels(page, ReadingDirection::right_to_left);
  ASSERT_EQ(panels.size(), 6u);
  // The first panel read is the top right one, within two pixels of the half-size page.
  EXPECT_NEAR(panels[0].box.x1, 930, 8);
  EXPECT_NEAR(panels[0].box.y2, 900, 8);
  std::vector<Box> blocks;
  for (const Box& panel : grid) {
    const Box b = inside(panel);
    blocks.push_back({b.x1 * 3, b.y1 * 3, b.x2 * 3, b.y2 * 3});
  }
  EXPECT_EQ(order_blocks(blocks, panels, ReadingDirection::right_to_left).order,
            (std::vector<std::size_t>{1, 0, 3, 2, 5, 4}));
}

TEST(ReadingOrder, AutomaticDirectionFollowsTheLanguageThenTheBlocks) {
  const std::vector<Box> vertical = {{0, 0, 20, 100}, {30, 0, 50, 100}, {0, 200, 100, 220}};
  const std::vector<Box> horizontal = {{0, 0, 100, 20}, {0, 40, 100, 60}};
  EXPECT_EQ(auto_reading_direction("Japanese", horizontal), ReadingDirection::right_to_left);
  EXPECT_EQ(auto_reading_direction("ja", {}), ReadingDirection::right_to_left);
  EXPECT_EQ(auto_reading_direction("English", horizontal), ReadingDirection::left_to_right);
  EXPECT_EQ(auto_reading_direction("Korean", vertical), ReadingDirection::right_to_left);
  EXPECT_EQ(auto_reading_direction("auto", {}), ReadingDirection::left_to_right);
}

}  // namespace
}  // namespace pw
