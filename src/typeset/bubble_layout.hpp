#pragma once

#include <array>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "page_common/box.hpp"
#include "typeset/textbox_renderer.hpp"

namespace pw::typeset {

using Placement = std::array<int, 4>;  // x1, y1, x2, y2 in page pixels

// (trunc(height / 2), trunc(width / 2)) of a raster.
std::pair<int, int> get_cv2_img_center(const cv::Mat& image);

// Where a bubble is pasted: centred on its box (both centres truncated),
// never scaled. It may reach outside the page.
Placement compute_bubble_pos(const Box& box, const cv::Mat& bubble);
Placement compute_bubble_pos(const Box& box, cv::Size bubble);

// A placement candidate: a source box (or a union of them), its words and
// bubble, and where that bubble would go (none without a bubble). A merged
// candidate has only its bubble's size until it is drawn.
struct CompObj {
  CompObj(const Box& box, std::vector<std::string> txt, cv::Mat bubb);
  CompObj(const Box& box, std::vector<std::string> txt, cv::Size bubble_size);

  bool awaits_drawing() const { return bubb.empty() && pos.has_value(); }

  Box box;
  std::vector<std::string> txt;
  cv::Mat bubb;
  std::optional<Placement> pos;
};

// True when the intersection covers strictly more than `threshold` of either
// placement. Throws std::invalid_argument for a placement of zero area.
bool overlaps_too_much(const Placement& a, const Placement& b, double threshold);

// The size of the bubble for merged words over a union box (width, height).
using BubbleMeasurer =
    std::function<cv::Size(const std::vector<std::string>& words, std::pair<int, int> box_size)>;

// Places the candidates in order, merging each one that overlaps a placed
// one too much into a bubble over the union of both boxes (the right-hand
// candidate's words first), which is tested again before anything else. The
// triples end with the shortest of the three lists. Merged bubbles are only
// measured: one may be merged again, and only those placed are drawn.
std::vector<CompObj> prune_candidates(const BubbleMeasurer& measure, const std::vector<Box>& boxes,
                                      const std::vector<std::vector<std::string>>& texts,
                                      const std::vector<cv::Mat>& bubbles, double threshold);

struct PrunedBubbles {
  std::vector<cv::Mat> bubbles;
  std::vector<Box> boxes;  // the source boxes or their unions, not the placements
};
PrunedBubbles prune_bubble_boxes(const TextboxRenderer& renderer, const std::vector<Box>& boxes,
                                 const std::vector<std::vector<std::string>>& texts,
                                 const std::vector<cv::Mat>& bubbles, double threshold);

}  // namespace pw::typeset
