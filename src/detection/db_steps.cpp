/*
 * Turns a page into network input and a probability map back into text boxes. Before inference
 * db_input_size picks the size and make_db_blob fills the blob. Afterwards db_page_lines takes the
 * boxes of db_text_lines from map to page pixels, and db_blocks joins them through
 * group_text_blocks, a union-find over the pairs that same_block accepts. Size limits in pixels
 * apply to the map, while the block settings are ratios and hold at any scale. Nothing is kept
 * between calls.
 */
#include "detection/db_steps.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace pw {

namespace {

// Rounds to the nearest multiple, not down: 700 / 32 = 21.9 gives 704. Small sides are raised to
// 32.
int multiple_of_32(double side) {
  return std::max(32, static_cast<int>(std::lround(side / 32.0)) * 32);
}

// Mean probability inside the rotated rectangle (the pixels it covers).
float region_score(const cv::Mat& probability, const cv::RotatedRect& region) {
  cv::Point2f corners[4];
  region.points(corners);
  // Clipping keeps probability(bounds) valid for a region that reaches over the map's edge; the
  // corners are then shifted to the clipped rectangle's origin.
  const cv::Rect bounds =
      cv::Rect(region.boundingRect()) & cv::Rect(0, 0, probability.cols, probability.rows);
  if (bounds.empty()) return 0;
  std::vector<cv::Point> polygon;
  for (const cv::Point2f& corner : corners)
    polygon.emplace_back(static_cast<int>(std::lround(corner.x)) - bounds.x,
                         static_cast<int>(std::lround(corner.y)) - bounds.y);
  // Averaging under the mask leaves out the background that the upright bounds of a tilted line
  // also take in.
  cv::Mat mask = cv::Mat::zeros(bounds.size(), CV_8U);
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(1));
  return static_cast<float>(cv::mean(probability(bounds), mask)[0]);
}

// The shorter side stands for the character size, whichever way the line runs.
float text_size(const cv::Rect2f& box) {
  return std::min(box.width, box.height);
}

// The gap between [a0, a1) and [b0, b1): negative when they overlap.
float gap(float a0, float a1, float b0, float b1) {
  return std::max(a0, b0) - std::min(a1, b1);
}

// How much of the shorter of the two spans the other covers, 0..1.
float overlap_share(float a0, float a1, float b0, float b1) {
  const float shorter = std::min(a1 - a0, b1 - b0);
  if (shorter <= 0) return 0;
  return std::max(0.0f, std::min(a1, b1) - std::max(a0, b0)) / shorter;
}

// Tests the sizes first, then the pair as columns side by side, then as stacked lines. Two columns
// 20 wide, with the same rows and 10 apart, join under the default settings: the reach is 0.6 * 20
// = 12. Overlapping boxes have a negative gap and pass that part of the test.
bool same_block(const cv::Rect2f& a, const cv::Rect2f& b, const DbSettings& settings) {
  const float size_a = text_size(a), size_b = text_size(b);
  const float size = std::min(size_a, size_b);
  if (size <= 0 || std::max(size_a, size_b) > settings.block_size_ratio * size) return false;
  const float reach = settings.block_gap * size;
  // A line clearly longer than wide runs one way; a single character either.
  const auto vertical = [](const cv::Rect2f& r) { return r.height > 1.2f * r.width; };
  const auto horizontal = [](const cv::Rect2f& r) { return r.width > 1.2f * r.height; };
  if (!horizontal(a) && !horizontal(b) && gap(a.x, a.x + a.width, b.x, b.x + b.width) <= reach &&
      overlap_share(a.y, a.y + a.height, b.y, b.y + b.height) >= 0.5f)
    return true;
  return !vertical(a) && !vertical(b) && gap(a.y, a.y + a.height, b.y, b.y + b.height) <= reach &&
         overlap_share(a.x, a.x + a.width, b.x, b.x + b.width) >= 0.5f;
}

// A root is its own parent. Each step points a node at its grandparent, which shortens later
// searches.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

}  // namespace

cv::Size db_input_size(cv::Size page, int limit_side_len) {
  if (page.width <= 0 || page.height <= 0) throw std::invalid_argument("the page is empty");
  const int longer = std::max(page.width, page.height);
  // Pages are shrunk but not enlarged. With a limit of 960, a 1500 x 2100 page scales to 685.7 x
  // 960 and rounds to 672 x 960. Each side is rounded on its own, so the aspect ratio can shift;
  // db_page_lines therefore scales x and y separately.
  const double ratio = longer > limit_side_len ? static_cast<double>(limit_side_len) / longer : 1.0;
  return {multiple_of_32(page.width * ratio), multiple_of_32(page.height * ratio)};
}

std::vector<float> make_db_blob(const cv::Mat& bgr_page, cv::Size input) {
  // The loop below reads three bytes per pixel, so any other format has to stop here.
  if (bgr_page.depth() != CV_8U || bgr_page.channels() != 3)
    throw std::invalid_argument("the page must be an 8-bit image with 3 channels");
  cv::Mat resized;
  cv::resize(bgr_page, resized, input, 0, 0, cv::INTER_LINEAR);
  constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
  constexpr float kDeviation[3] = {0.229f, 0.224f, 0.225f};
  // The image interleaves its channels, whereas the blob holds one whole plane per channel:
  // channel c of a pixel sits at c * plane + row * width + col.
  const std::size_t plane = static_cast<std::size_t>(input.width) * input.height;
  std::vector<float> blob(3 * plane);
  for (int row = 0; row < input.height; ++row) {
    const std::uint8_t* pixel = resized.ptr<std::uint8_t>(row);
    const std::size_t offset = static_cast<std::size_t>(row) * input.width;
    for (int col = 0; col < input.width; ++col, pixel += 3)
      for (int c = 0; c < 3; ++c)
        blob[c * plane + offset + col] = (pixel[c] / 255.0f - kMean[c]) / kDeviation[c];
  }
  return blob;
}

cv::RotatedRect unclip(const cv::RotatedRect& region, float ratio) {
  const float w = region.size.width, h = region.size.height;
  const float perimeter = 2 * (w + h);
  // An empty region comes back unchanged, which avoids dividing by zero.
  if (perimeter <= 0) return region;
  // A 100 x 20 line with ratio 1.5 gives 2000 * 1.5 / 240 = 12.5, so it grows to 125 x 45.
  const float distance = w * h * ratio / perimeter;
  return cv::RotatedRect(region.center, cv::Size2f(w + 2 * distance, h + 2 * distance),
                         region.angle);
}

std::vector<ScoredBox> db_text_lines(const cv::Mat& probability, const DbSettings& settings) {
  if (probability.type() != CV_32FC1) throw std::invalid_argument("the map must be CV_32FC1");
  // The comparison yields an 8-bit mask of 0 and 255, a form findContours accepts.
  cv::Mat text = probability > settings.binary_threshold;
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(text, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  // Contours past the limit are dropped unscored, in the order findContours gives them; a negative
  // limit counts as 0.
  const std::size_t count =
      std::min(contours.size(), static_cast<std::size_t>(std::max(0, settings.max_candidates)));
  std::vector<ScoredBox> lines;
  for (std::size_t i = 0; i < count; ++i) {
    const cv::RotatedRect region = cv::minAreaRect(contours[i]);
    if (std::min(region.size.width, region.size.height) < settings.min_size) continue;
    // Scored before unclipping, so the margin added below does not enter the mean.
    const float score = region_score(probability, region);
    if (score < settings.box_threshold) continue;
    const cv::RotatedRect grown = unclip(region, settings.unclip_ratio);
    if (std::min(grown.size.width, grown.size.height) < settings.min_size + 2) continue;
    lines.push_back({grown.boundingRect2f(), score});
  }
  return lines;
}

std::vector<ScoredBox> group_text_blocks(const std::vector<ScoredBox>& lines,
                                         const DbSettings& settings) {
  std::vector<std::size_t> parent(lines.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  // Joining is transitive: if A fits B and B fits C, all three share a root even when A and C lie
  // far apart.
  for (std::size_t i = 0; i < lines.size(); ++i)
    for (std::size_t j = i + 1; j < lines.size(); ++j)
      if (same_block(lines[i].box, lines[j].box, settings))
        parent[find_root(parent, i)] = find_root(parent, j);

  std::vector<ScoredBox> blocks;
  std::vector<std::size_t> members;
  // Indexed by root. The value lines.size() means "no block yet", as block numbers stay below it.
  std::vector<std::size_t> block_of(lines.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t root = find_root(parent, i);
    if (block_of[root] == lines.size()) {
      block_of[root] = blocks.size();
      blocks.push_back({lines[i].box, 0});
      members.push_back(0);
    }
    ScoredBox& block = blocks[block_of[root]];
    block.box |= lines[i].box;
    // Holds the sum for now; the loop at the end divides it by the member count.
    block.score += lines[i].score;
    ++members[block_of[root]];
  }
  for (std::size_t b = 0; b < blocks.size(); ++b) blocks[b].score /= static_cast<float>(members[b]);
  return blocks;
}

std::vector<ScoredBox> db_page_lines(const cv::Mat& probability, cv::Size page_size,
                                     const DbSettings& settings) {
  std::vector<ScoredBox> lines;
  if (probability.empty() || page_size.width <= 0 || page_size.height <= 0) return lines;
  const float sx = static_cast<float>(page_size.width) / probability.cols;
  const float sy = static_cast<float>(page_size.height) / probability.rows;
  const cv::Rect2f page(0, 0, static_cast<float>(page_size.width),
                        static_cast<float>(page_size.height));
  for (const ScoredBox& line : db_text_lines(probability, settings)) {
    const cv::Rect2f scaled(line.box.x * sx, line.box.y * sy, line.box.width * sx,
                            line.box.height * sy);
    // Unclipping can push a box over the page edge. The intersection cuts it back, and a box with
    // nothing left on the page is dropped.
    const cv::Rect2f clipped = scaled & page;
    if (clipped.width > 0 && clipped.height > 0) lines.push_back({clipped, line.score});
  }
  return lines;
}

DetectionResult db_blocks(const std::vector<ScoredBox>& lines, const DbSettings& settings) {
  DetectionResult result;
  for (const ScoredBox& block : group_text_blocks(lines, settings)) {
    const cv::Rect2f& b = block.box;
    // A span from 10.4 to 20.2 becomes 10 to 21, so no partly covered pixel is lost.
    result.boxes.push_back({static_cast<int>(std::floor(b.x)), static_cast<int>(std::floor(b.y)),
                            static_cast<int>(std::ceil(b.x + b.width)),
                            static_cast<int>(std::ceil(b.y + b.height))});
    result.conf.push_back(block.score);
  }
  // boxes and conf run in parallel, one entry per block, so sorting waits until both are filled.
  sort_reading_order(result);
  return result;
}

}  // namespace pw
