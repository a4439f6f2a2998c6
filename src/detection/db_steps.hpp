#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "detection/detection_steps.hpp"

// The model-independent steps of the probability-map (DB) text detector:
// the network input before inference; lines from the map, their grouping into
// text blocks and the boxes in page pixels after it. Pure functions.
namespace pw {

struct DbSettings {
  // The longer side of the network input is at most this (a multiple of 32).
  int limit_side_len = 960;
  // Map pixels above this probability are text.
  float binary_threshold = 0.3f;
  // A region is kept when its mean probability is at least this.
  float box_threshold = 0.6f;
  // Each region grows by area * ratio / perimeter on every side: the network
  // marks a shrunken core of each line.
  float unclip_ratio = 1.5f;
  // Regions whose shorter side is below this many map pixels are dropped.
  float min_size = 3.0f;
  int max_candidates = 1000;
  // Also run the network on the page turned a quarter, whose vertical
  // columns then lie as lines, and keep the lines of both passes: the
  // network finds vertical text less reliably than horizontal.
  bool quarter_turn_pass = false;
  // Two lines join one block when the gap between them is at most this many
  // times the text size (the shorter side of the thinner line) ...
  float block_gap = 0.6f;
  // ... and their text sizes differ by at most this factor.
  float block_size_ratio = 2.0f;
};

// A box with its score, in floating-point pixels.
struct ScoredBox {
  cv::Rect2f box;
  float score = 0;
};

// The network input size for a page: both sides multiples of 32 (at least
// 32), the page shrunk so that the longer side is at most `limit_side_len`.
cv::Size db_input_size(cv::Size page, int limit_side_len);

// A BGR page as the network input: resized to `input` (bilinear), each
// channel scaled to 0..1 and normalised with the ImageNet mean and deviation
// in B, G, R order, laid out 1 x 3 x height x width.
std::vector<float> make_db_blob(const cv::Mat& bgr_page, cv::Size input);

// The rotated rectangle grown by area * ratio / perimeter on every side.
cv::RotatedRect unclip(const cv::RotatedRect& region, float ratio);

// The text lines of a probability map (CV_32F, values 0..1): the map
// thresholded, outer contours, each scored by the mean probability inside its
// minimal rotated rectangle, unclipped, as axis-aligned boxes in map pixels.
std::vector<ScoredBox> db_text_lines(const cv::Mat& probability, const DbSettings& settings);

// Lines that belong to one text block joined into one box: adjacent vertical
// columns with a small horizontal gap and overlapping rows, or stacked
// horizontal lines with a small vertical gap and overlapping columns. The
// score of a block is the mean of its lines'. Blocks come in no set order.
std::vector<ScoredBox> group_text_blocks(const std::vector<ScoredBox>& lines,
                                         const DbSettings& settings);

// The text lines of a probability map for a page of `page_size`, scaled to
// page pixels and clipped to the page.
std::vector<ScoredBox> db_page_lines(const cv::Mat& probability, cv::Size page_size,
                                     const DbSettings& settings);

// Lines of a page to the detector's result: grouped into blocks, as whole
// pixels (outward), in reading order.
DetectionResult db_blocks(const std::vector<ScoredBox>& lines, const DbSettings& settings);

}  // namespace pw
