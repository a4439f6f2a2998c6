#pragma once

#include <array>
#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

#include "core/json.hpp"
#include "page_common/settings.hpp"

// The model-independent steps of text box detection: the input blob before
// inference, and the candidate table to boxes in reading order after it.
// All are pure functions, safe to call from any thread.
namespace pw {

// Boxes whose top edges differ by at most this many pixels share a row.
inline constexpr int BOX_RELATIVE_Y_DISTANCE_FOR_SORTING = 120;

// What `detect` returns: boxes [x1, y1, x2, y2] in page pixels (not clipped
// to the page) in reading order, and the score of each.
struct DetectionResult {
  std::vector<std::array<int, 4>> boxes;
  std::vector<float> conf;
  int success = 1;

  // {"result": {"boxes": [...], "conf": [...]}, "success": 1}
  Json to_json() const;
};

// A BGR page as the network input: resized to size x size (bilinear, aspect
// not kept), scaled to 0..1, channels R, G, B, laid out 1 x 3 x size x size.
// The page must be 8-bit with 3 channels.
std::vector<float> make_input_blob(const cv::Mat& bgr_page, int size);

// Non-maximum suppression as OpenCV's dnn::NMSBoxes does it (eta 1, no top
// k): candidates scoring strictly above `score_threshold`, by descending
// score with ties in input order, each kept when its overlap with every box
// kept so far is at most `iou_threshold`. Returns indices in that order.
std::vector<int> nms_boxes(const std::vector<cv::Rect2d>& boxes, const std::vector<float>& scores,
                           float score_threshold, float iou_threshold);

// True when `a` reads before `b` on a right-to-left page: within one row
// (top edges at most BOX_RELATIVE_Y_DISTANCE_FOR_SORTING apart) the larger
// x1 first, otherwise the smaller y1. Not transitive when rows chain.
bool reads_before(const std::array<int, 4>& a, const std::array<int, 4>& b);

// Sorts the result's boxes (and their scores) into reading order with a
// stable merge sort, which stays in bounds and terminates even though
// reads_before is not a strict weak ordering.
void sort_reading_order(DetectionResult& result);

// The model output (5 rows of `candidates` floats: centre x, centre y,
// width, height, score, in pixels of the square input) to the result for a
// page of `page_size`: score filter, suppression, rescaling to the page with
// single-precision products rounded half to even, size and area filters,
// reading order.
DetectionResult postprocess_candidates(const float* output, std::size_t candidates,
                                       cv::Size page_size, const config::DetectionConfig& settings);

}  // namespace pw
