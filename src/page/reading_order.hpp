#pragma once

// The order in which a person reads a page: its panels, found from the
// drawing without a model, then the text blocks of each panel.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "page_common/box.hpp"

namespace pw {

enum class ReadingDirection { right_to_left, left_to_right };

// "auto": right to left for Japanese and traditional Chinese, or when most
// blocks are vertical (taller than wide); else left to right.
ReadingDirection auto_reading_direction(const std::string& source_language,
                                        const std::vector<Box>& blocks);

// A panel of a page: the box of its drawing and, for a panel cut along a
// slanted gutter, which pixels of the page are its own.
struct Panel {
  Box box;                // page pixels
  cv::Mat shape{};        // CV_8U, non-zero inside; empty: all of `box`
  cv::Rect shape_area{};  // where `shape` lies, in pixels of the page at 1 / `scale`
  int scale = 1;

  // How many pixels of the block lie in the panel.
  long long pixels_of(const Box& block) const;
};

// The panels of a page in reading order. The page is cut recursively along
// its gutters (lines of background colour, straight or slanted up to about
// twelve degrees) and along long straight borders that run across a whole
// region; the pieces of each cut are read top to bottom, or across in
// `direction`. A page without gutters or borders is one panel. Specks (page
// numbers, marks) are not panels.
std::vector<Panel> find_panels(const cv::Mat& page, ReadingDirection direction);

// Where each block goes in the reading order.
struct BlockOrder {
  std::vector<std::size_t> order;  // block indices, first read first
  std::vector<int> panel;          // per block: the index of its panel in `panels`
};

// Blocks belong to the panel that holds most of their area (the nearest
// panel when none holds any). Panels are taken in the order given; inside a
// panel, blocks that overlap vertically form a row, rows are read top to
// bottom and a row's blocks in `direction`.
BlockOrder order_blocks(const std::vector<Box>& blocks, const std::vector<Panel>& panels,
                        ReadingDirection direction);

}  // namespace pw
