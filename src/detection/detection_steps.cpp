/*
 * Turns a page into the network's input and the network's raw candidate table into boxes in
 * reading order. postprocess_candidates drives the second half: it filters by score, hands the
 * survivors to nms_boxes, rescales and size-checks what is kept, and ends with sort_reading_order.
 * Boxes and scores travel in parallel arrays, so an index must mean the same candidate in each of
 * them. No state survives between calls.
 */
#include "detection/detection_steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace pw {

Json DetectionResult::to_json() const {
  Json box_list = Json::array();
  for (const auto& box : boxes) box_list.push_back(box);
  return Json{{"result", {{"boxes", std::move(box_list)}, {"conf", conf}}}, {"success", success}};
}

std::vector<float> make_input_blob(const cv::Mat& bgr_page, int size) {
  // The copy loop below reads raw bytes three at a time, so any other depth or channel count would
  // be misread.
  if (bgr_page.depth() != CV_8U || bgr_page.channels() != 3)
    throw std::invalid_argument("the page must be an 8-bit image with 3 channels");
  if (size <= 0) throw std::invalid_argument("the input size must be positive");
  cv::Mat resized;
  cv::resize(bgr_page, resized, cv::Size(size, size), 0, 0, cv::INTER_LINEAR);
  // Scale and scatter in one pass: B, G, R pixels to planes R, G, B. The
  // product with 1/255 in single precision is what OpenCV's conversion gives.
  const std::size_t plane = static_cast<std::size_t>(size) * size;
  std::vector<float> blob(3 * plane);
  float* red = blob.data();
  float* green = red + plane;
  float* blue = green + plane;
  const float scale = static_cast<float>(1.0 / 255.0);
  for (int row = 0; row < size; ++row) {
    // The pointer is fetched anew for each row because a matrix may pad its rows. With size 4, the
    // pixel at row 1, column 2 lands at index 6 of each plane.
    const std::uint8_t* pixel = resized.ptr<std::uint8_t>(row);
    const std::size_t offset = static_cast<std::size_t>(row) * size;
    for (int col = 0; col < size; ++col, pixel += 3) {
      blue[offset + col] = pixel[0] * scale;
      green[offset + col] = pixel[1] * scale;
      red[offset + col] = pixel[2] * scale;
    }
  }
  return blob;
}

std::vector<int> nms_boxes(const std::vector<cv::Rect2d>& boxes, const std::vector<float>& scores,
                           float score_threshold, float iou_threshold) {
  if (boxes.size() != scores.size())
    throw std::invalid_argument("nms_boxes: one score per box is needed");
  std::vector<int> order;
  // A score equal to the threshold is left out, and so is NaN, which keeps the sort's comparison a
  // valid ordering.
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (scores[i] > score_threshold) order.push_back(static_cast<int>(i));
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] > scores[b]; });

  std::vector<int> kept;
  for (int index : order) {
    // With nothing kept yet the test holds, so the best-scoring box always stays. Only kept boxes
    // suppress others: a box that overlaps just a dropped one survives. Two 10 x 10 boxes shifted
    // by 5 along x share 50 of 150 pixels, an overlap of 0.33, so a threshold of 0.3 drops the
    // lower score.
    const bool keep = std::all_of(kept.begin(), kept.end(), [&](int other) {
      // The overlap in OpenCV's own arithmetic, so that boundary cases such
      // as an IoU of exactly the threshold come out the same way.
      const float overlap =
          1.f - static_cast<float>(cv::jaccardDistance(boxes[index], boxes[other]));
      return overlap <= iou_threshold;
    });
    if (keep) kept.push_back(index);
  }
  return kept;
}

bool reads_before(const std::array<int, 4>& a, const std::array<int, 4>& b) {
  // Widened first so that the subtraction cannot overflow. Chained rows can form a cycle: with
  // (x1, y1) of A (10, 0), B (20, 100) and C (30, 200), C precedes B and B precedes A, yet A
  // precedes C.
  if (std::llabs(static_cast<long long>(a[1]) - b[1]) <= BOX_RELATIVE_Y_DISTANCE_FOR_SORTING)
    return a[0] > b[0];
  return a[1] < b[1];
}

namespace {

// Bottom-up merge sort. Every index is bounded by the run limits, never by
// what the comparison answered, so any comparison is safe; on a tie the left
// run's element goes first, which makes it stable.
template <class T, class Less>
void stable_merge_sort(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  std::vector<T> merged(n);
  // Sorted runs double in length each pass; five items take widths 1, 2 and 4. The limits are
  // clamped to n, so a short or missing right run is simply copied through.
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t low = 0; low < n; low += 2 * width) {
      const std::size_t middle = std::min(low + width, n);
      const std::size_t high = std::min(low + 2 * width, n);
      std::size_t left = low, right = middle, out = low;
      while (left < middle && right < high)
        merged[out++] = less(items[right], items[left]) ? items[right++] : items[left++];
      while (left < middle) merged[out++] = items[left++];
      while (right < high) merged[out++] = items[right++];
    }
    items.swap(merged);
  }
}

// A rescaled coordinate; false when it is not a finite number within int range
// (a broken model output), which would make the conversion undefined.
bool to_page_pixels(float value, float scale, int& pixels) {
  // Under the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes
  // 4.
  const float scaled = std::nearbyint(value * scale);
  if (!std::isfinite(scaled) || std::fabs(scaled) > 1e9f) return false;
  pixels = static_cast<int>(scaled);
  return true;
}

}  // namespace

void sort_reading_order(DetectionResult& result) {
  // Sorting indices lets each box and its score move together; conf must be at least as long as
  // boxes. The success field is left as it was.
  std::vector<std::size_t> order(result.boxes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  stable_merge_sort(order, [&](std::size_t a, std::size_t b) {
    return reads_before(result.boxes[a], result.boxes[b]);
  });
  DetectionResult sorted;
  for (std::size_t i : order) {
    sorted.boxes.push_back(result.boxes[i]);
    sorted.conf.push_back(result.conf[i]);
  }
  result.boxes = std::move(sorted.boxes);
  result.conf = std::move(sorted.conf);
}

DetectionResult postprocess_candidates(const float* output, std::size_t candidates,
                                       cv::Size page_size,
                                       const config::DetectionConfig& settings) {
  // The table is stored row by row, not box by box: with 100 candidates, the score of candidate 7
  // is at index 407.
  const float* cx = output;
  const float* cy = output + candidates;
  const float* w = output + 2 * candidates;
  const float* h = output + 3 * candidates;
  const float* score = output + 4 * candidates;
  const float min_confidence = static_cast<float>(settings.min_confidence);

  // Score filter and corner form, in single precision like the model output.
  std::vector<std::array<float, 4>> corners;
  std::vector<cv::Rect2d> rects;
  std::vector<float> scores;
  for (std::size_t i = 0; i < candidates; ++i) {
    // Written as a negation so that a NaN score is skipped too.
    if (!(score[i] >= min_confidence)) continue;
    const float x1 = cx[i] - w[i] / 2, y1 = cy[i] - h[i] / 2;
    const float x2 = cx[i] + w[i] / 2, y2 = cy[i] + h[i] / 2;
    corners.push_back({x1, y1, x2, y2});
    rects.emplace_back(x1, y1, x2 - x1, y2 - y1);
    scores.push_back(score[i]);
  }
  DetectionResult result;
  if (corners.empty()) return result;

  const std::vector<int> kept =
      nms_boxes(rects, scores, min_confidence, static_cast<float>(settings.iou_thresh));

  // Each axis has its own scale because the input was squeezed to a square: a page 1280 wide with
  // img_size 640 gives sx = 2.
  const float sx = static_cast<float>(static_cast<double>(page_size.width) / settings.img_size);
  const float sy = static_cast<float>(static_cast<double>(page_size.height) / settings.img_size);
  const double page_area = static_cast<double>(page_size.width) * page_size.height;
  // A limit of 1.0 or more turns the test off, and an empty page size never reaches the division.
  const bool area_test =
      page_size.width > 0 && page_size.height > 0 && settings.max_area_percent < 1.0;
  for (int index : kept) {
    const auto& c = corners[index];
    std::array<int, 4> box;
    if (!to_page_pixels(c[0], sx, box[0]) || !to_page_pixels(c[1], sy, box[1]) ||
        !to_page_pixels(c[2], sx, box[2]) || !to_page_pixels(c[3], sy, box[3]))
      continue;
    // Coordinates are within 1e9 either way, so the sides and their product fit in 64 bits.
    const long long width = static_cast<long long>(box[2]) - box[0];
    const long long height = static_cast<long long>(box[3]) - box[1];
    if (width < settings.min_side_len || height < settings.min_side_len) continue;
    // The limit is a fraction: 0.5 on a 1000 x 2000 page drops boxes above 1,000,000 square
    // pixels.
    if (area_test && static_cast<double>(width * height) / page_area > settings.max_area_percent)
      continue;
    result.boxes.push_back(box);
    result.conf.push_back(scores[index]);
  }
  sort_reading_order(result);
  return result;
}

}  // namespace pw
