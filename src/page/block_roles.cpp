#include "page/block_roles.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "page/grey.hpp"

namespace pw {

namespace {

// Paper is at most this much darker than the lightest part of the block's background.
constexpr int kPaperTolerance = 45;
// Background darker than this is not paper (white text on black, or a dark tone).
constexpr int kDarkestPaper = 150;
// A closed region that fills this much of its bounding box is a drawn box.
constexpr double kRectangularFill = 0.96;
// How far around the block the region may reach, in block sizes.
constexpr double kReach = 1.0;

// The level of the paper behind the block's text: a high percentile of its pixels.
int paper_level(const cv::Mat& block) {
  std::vector<uchar> values;
  values.reserve(block.total());
  for (int y = 0; y < block.rows; ++y) {
    const uchar* row = block.ptr<uchar>(y);
    values.insert(values.end(), row, row + block.cols);
  }
  const auto at = values.begin() + static_cast<long>(values.size() * 85 / 100);
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// The share of the region's bounding box that the region fills once its
// holes (the letters) are filled.
double filled_share(const cv::Mat& region) {
  cv::Mat padded;
  cv::copyMakeBorder(region, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
  cv::Mat outside = padded.clone();
  cv::floodFill(outside, cv::Point(0, 0), 128, nullptr, 0, 0, 4);
  const double outer = static_cast<double>(cv::countNonZero(outside == 128)) -
                       (2.0 * (region.cols + 2) + 2.0 * region.rows);
  const double box = static_cast<double>(region.total());
  return box > 0 ? (box - outer) / box : 0;
}

BlockRole classify_block(const cv::Mat& grey, const Box& box) {
  const cv::Rect page_rect(0, 0, grey.cols, grey.rows);
  const cv::Rect block = cv::Rect(box.x1, box.y1, box.width(), box.height()) & page_rect;
  if (block.width < 2 || block.height < 2) return BlockRole::outside;
  const int paper = paper_level(grey(block));
  if (paper < kDarkestPaper) return BlockRole::outside;

  const int reach = static_cast<int>(std::max(block.width, block.height) * kReach) + 8;
  const cv::Rect window = cv::Rect(block.x - reach, block.y - reach, block.width + 2 * reach,
                                   block.height + 2 * reach) &
                          page_rect;
  cv::Mat light;
  cv::threshold(grey(window), light, paper - kPaperTolerance, 255, cv::THRESH_BINARY);
  cv::Mat labels;
  cv::Mat stats;
  cv::Mat centroids;
  const int count = cv::connectedComponentsWithStats(light, labels, stats, centroids, 4, CV_32S);

  // The region behind the text: the light component with most pixels inside the block.
  const cv::Rect inner = block - window.tl();
  std::vector<int> inside(static_cast<std::size_t>(count), 0);
  for (int y = inner.y; y < inner.y + inner.height; ++y) {
    const int* row = labels.ptr<int>(y);
    for (int x = inner.x; x < inner.x + inner.width; ++x)
      if (row[x] > 0) ++inside[static_cast<std::size_t>(row[x])];
  }
  const auto best = std::max_element(inside.begin(), inside.end());
  if (*best == 0) return BlockRole::outside;
  const int label = static_cast<int>(best - inside.begin());
  const cv::Rect region(
      stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
      stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
  // Open: the paper runs on to the edge of the window (or of the page).
  if (region.x == 0 || region.y == 0 || region.x + region.width == window.width ||
      region.y + region.height == window.height)
    return BlockRole::outside;
  // A small light patch in the art that does not hold the text is no balloon.
  if ((region & inner).area() < inner.area() * 7 / 10) return BlockRole::outside;
  const cv::Mat shape = labels(region) == label;
  return filled_share(shape) >= kRectangularFill ? BlockRole::narration : BlockRole::dialogue;
}

}  // namespace

std::vector<BlockRole> classify_blocks(const cv::Mat& page, const std::vector<Box>& blocks) {
  std::vector<BlockRole> roles;
  if (page.empty()) return std::vector<BlockRole>(blocks.size(), BlockRole::dialogue);
  const cv::Mat grey = grey_of(page);
  roles.reserve(blocks.size());
  for (const Box& box : blocks) roles.push_back(classify_block(grey, box));
  return roles;
}

}  // namespace pw
