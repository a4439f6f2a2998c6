// Time to find the panels of a page and put its blocks in reading order, on
// one core, for a 1600 x 2400 page, against the target of 30 ms.
//
//   build/reading_order_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "page/reading_order.hpp"

namespace {

using namespace pw;
constexpr double kTargetMs = 30;

// A 2 x 3 grid of bordered panels with grey art and text blocks in each.
cv::Mat grid_page(std::vector<Box>& blocks) {
  cv::Mat page(2400, 1600, CV_8UC3, cv::Scalar(250, 250, 250));
  cv::RNG rng(7);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 2; ++col) {
      const cv::Rect panel(40 + col * 780, 40 + row * 780, 740, 740);
      cv::rectangle(page, panel, cv::Scalar(0, 0, 0), 5);
      for (int k = 0; k < 40; ++k)
        cv::circle(page, {panel.x + rng.uniform(20, 720), panel.y + rng.uniform(20, 720)},
                   rng.uniform(5, 40), cv::Scalar(90, 90, 90), 2);
      for (int k = 0; k < 3; ++k) {
        const int x = panel.x + 60 + k * 220;
        const int y = panel.y + 60 + (k % 2) * 200;
        blocks.push_back({x, y, x + 90, y + 300});
      }
    }
  return page;
}

}  // namespace

int main() {
  cv::setNumThreads(1);
  std::vector<Box> blocks;
  const cv::Mat page = grid_page(blocks);
  std::vector<double> ms;
  std::size_t panels = 0;
  for (int i = 0; i < 30; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Box> found = find_panels(page, ReadingDirection::right_to_left);
    const BlockOrder order = order_blocks(blocks, found, ReadingDirection::right_to_left);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    panels = found.size();
    (void)order;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("panels and order, 1600 x 2400 page (%zu panels, %zu blocks): median %.2f ms "
              "(%.2f x the 30 ms target), best %.2f ms\n",
              panels, blocks.size(), ms[ms.size() / 2], ms[ms.size() / 2] / kTargetMs, ms.front());
  return 0;
}
