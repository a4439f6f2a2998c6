// How well a page is read as a person reads it, over generated pages of
// known layout (a 2 x 3 grid, a 4-koma strip, slanted borders, a splash
// page with insets, a borderless page; each read right to left and, mirrored,
// left to right): pages whose order is fully right (target 90 %), the mean
// Kendall tau against the known order (target 0.95), roles right (target
// 90 %), furigana kept out of their block (target 95 %) and main-column
// characters lost (target at most 2 %). Then the time to find the panels of
// a page and order its blocks, on one core, for a 1600 x 2400 page, against
// the target of 30 ms.
//
//   build/reading_order_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "page/furigana.hpp"
#include "page/image_processor.hpp"
#include "page/reading_order.hpp"
#include "support/layout_pages.hpp"

namespace {

using namespace pw;
constexpr double kTargetMs = 30;

// A 2 x 3 grid of bordered panels with grey art and text blocks in each.
cv::Mat grid_page(std::vector<Box>& blocks) {
  cv::Mat page(2400, 1600, CV_8UC3, cv::Scalar(250, 250, 250));
  cv::RNG rng(7);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 2; ++col) {
      // Panels of 740 pixels start every 780, which leaves gutters of 40. The last column ends at
      // 1560 of 1600 and the last row at 2340 of 2400, so the grid fits the page.
      const cv::Rect panel(40 + col * 780, 40 + row * 780, 740, 740);
      cv::rectangle(page, panel, cv::Scalar(0, 0, 0), 5);
      for (int k = 0; k < 40; ++k)
        cv::circle(page, {panel.x + rng.uniform(20, 720), panel.y + rng.uniform(20, 720)},
                   rng.uniform(5, 40), cv::Scalar(90, 90, 90), 2);
      for (int k = 0; k < 3; ++k) {
        // The blocks start 60, 280 and 500 pixels into the panel and the middle one sits 200
        // lower. The furthest edges are 590 across and 560 down, inside the 740 of the panel.
        const int x = panel.x + 60 + k * 220;
        const int y = panel.y + 60 + (k % 2) * 200;
        blocks.push_back({x, y, x + 90, y + 300});
      }
    }
  return page;
}

// Kendall's tau between a found order and the known one (0, 1, 2, ...).
double kendall_tau(const std::vector<std::size_t>& found) {
  const std::size_t n = found.size();
  // No pair exists to compare, so a page with one block or none counts as read rightly, and the
  // division below never sees zero pairs.
  if (n < 2) return 1;
  long concordant = 0;
  long discordant = 0;
  // Each pair is counted once. Found order 0, 2, 1 has two pairs in order and one reversed, which
  // gives (2 - 1) / 3 = 0.33. The entries must be distinct, since a tie would count as reversed.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) (found[i] < found[j] ? concordant : discordant)++;
  // With no reversed pair this divides a number by itself and gives exactly 1, which is what lets
  // read_order compare tau with 1 directly.
  return static_cast<double>(concordant - discordant) / static_cast<double>(concordant + discordant);
}

int dark_pixels(const cv::Mat& grey, const cv::Rect& area) {
  // Character rectangles may reach past the edge of a crop. Clipping first keeps the view below
  // valid, and a rectangle wholly outside has no dark pixels.
  const cv::Rect inside = area & cv::Rect(0, 0, grey.cols, grey.rows);
  if (inside.area() == 0) return 0;
  cv::Mat dark;
  // The inverted threshold sets pixels of 128 or darker to 1 and the rest to 0, so counting the
  // non-zero ones counts the ink.
  cv::threshold(grey(inside), dark, 128, 1, cv::THRESH_BINARY_INV);
  return cv::countNonZero(dark);
}

// Where pages read in a wrong order are written, with their panels and the
// order found; empty: nowhere.
std::string wrong_pages;
// Runs on over all layouts and both directions, so no picture overwrites another from the same
// run.
int wrong_count = 0;

// Expects the boxes in the order they were read, in step with the found indices. A label "2 (3)"
// marks a block that was read second but belongs third.
void save_wrong(const cv::Mat& image, const std::vector<Panel>& panels, const std::vector<Box>& boxes,
                const std::vector<std::size_t>& found) {
  cv::Mat shown = image.clone();
  for (const Panel& panel : panels) {
    const Box& p = panel.box;
    cv::rectangle(shown, cv::Rect(p.x1, p.y1, p.width(), p.height()), cv::Scalar(255, 0, 0), 3);
  }
  for (std::size_t k = 0; k < found.size(); ++k) {
    const Box& b = boxes[k];
    cv::putText(shown, std::to_string(k + 1) + " (" + std::to_string(found[k] + 1) + ")",
                {b.x1, std::max(20, b.y1 - 4)}, cv::FONT_HERSHEY_SIMPLEX, 0.8,
                cv::Scalar(0, 0, 255), 2);
  }
  cv::imwrite(wrong_pages + "/wrong-" + std::to_string(++wrong_count) + ".png", shown);
}

// Holds sums, not averages, so the tallies of single layouts can be added into a total and divided
// only when printed. The blocks and roles come from right-to-left readings alone, while pages and
// tau cover both directions.
struct Tally {
  int pages = 0;
  int pages_right = 0;
  double tau = 0;
  int blocks = 0;
  int roles_right = 0;
  int ruby_blocks = 0;
  int ruby_out = 0;
  long main_chars = 0;
  long main_lost = 0;
};

void read_order(const test::LayoutPage& page, ReadingDirection direction, cv::RNG& rng,
                Tally& tally) {
  // The blocks as a detector might list them: in no useful order.
  std::vector<std::size_t> listed(page.blocks.size());
  for (std::size_t i = 0; i < listed.size(); ++i) listed[i] = i;
  // A Fisher-Yates shuffle: the last open place is swapped with a random one up to and including
  // itself, as the upper bound of the draw is exclusive.
  for (std::size_t i = listed.size(); i > 1; --i)
    std::swap(listed[i - 1], listed[static_cast<std::size_t>(rng.uniform(0, static_cast<int>(i)))]);
  std::vector<Box> boxes;
  for (const std::size_t i : listed) boxes.push_back(page.blocks[i].box);
  const PageLayout layout = ImageProcessor::lay_out(page.image, boxes, "Japanese", direction);
  // The layout's order refers to the shuffled list, so it is mapped back to the page's own
  // numbering. With listed 2, 0, 1 and order 1, 2, 0 the result is 0, 1, 2, a perfect reading.
  // This relies on the page listing its blocks in the known reading order.
  std::vector<std::size_t> found;
  for (const std::size_t k : layout.order) found.push_back(listed[k]);
  const double tau = kendall_tau(found);
  if (tau < 1 && !wrong_pages.empty()) {
    std::vector<Box> in_order;
    for (const std::size_t k : layout.order) in_order.push_back(boxes[k]);
    save_wrong(page.image, find_panels(page.image, direction), in_order, found);
  }
  ++tally.pages;
  tally.tau += tau;
  if (tau == 1) ++tally.pages_right;
  // The left-to-right pages are mirrored images, so they count for the order but not for the
  // roles.
  if (direction == ReadingDirection::left_to_right) return;
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    ++tally.blocks;
    if (layout.role[k] == page.blocks[listed[k]].role) ++tally.roles_right;
  }
}

void read_furigana(const test::LayoutPage& page, Tally& tally) {
  for (const test::LayoutBlock& block : page.blocks) {
    const cv::Rect box(block.box.x1, block.box.y1, block.box.width(), block.box.height());
    // A view into the page's pixels, not a copy, so the box must lie within the image.
    const cv::Mat crop = page.image(box);
    const cv::Mat kept = without_columns(crop, find_furigana_columns(crop));
    cv::Mat before;
    cv::Mat after;
    cv::cvtColor(crop, before, cv::COLOR_BGR2GRAY);
    cv::cvtColor(kept, after, cv::COLOR_BGR2GRAY);
    const cv::Point origin = box.tl();
    // The character rectangles are in page coordinates; subtracting the box's corner moves them
    // into the crop.
    for (const cv::Rect& ch : block.main_chars) {
      const int ink = dark_pixels(before, ch - origin);
      if (ink == 0) continue;
      ++tally.main_chars;
      // A character is lost when less than half its ink is left: of 100 dark pixels, 49 remaining
      // is a loss and 50 is not. Characters with no ink beforehand were skipped, as they have
      // nothing to lose.
      if (dark_pixels(after, ch - origin) * 2 < ink) ++tally.main_lost;
    }
    if (block.ruby_chars.empty()) continue;
    int ink = 0;
    int left = 0;
    for (const cv::Rect& ch : block.ruby_chars) {
      ink += dark_pixels(before, ch - origin);
      left += dark_pixels(after, ch - origin);
    }
    ++tally.ruby_blocks;
    // Judged over the whole block, not by character: at most 5 % of the furigana ink may remain.
    // Of 200 dark pixels, 10 left still passes and 11 does not.
    if (left * 20 <= ink) ++tally.ruby_out;
  }
}

double percent(long part, long whole) {
  return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 100.0;
}

void print(const char* name, const Tally& t) {
  std::printf("%-20s %3d pages: order right %5.1f %%, mean tau %.3f; %3d blocks: roles right "
              "%5.1f %%; furigana out %5.1f %% of %d; main characters lost %.2f %% of %ld\n",
              name, t.pages, percent(t.pages_right, t.pages), t.pages ? t.tau / t.pages : 1.0,
              t.blocks, percent(t.roles_right, t.blocks), percent(t.ruby_out, t.ruby_blocks),
              t.ruby_blocks, percent(t.main_lost, t.main_chars), t.main_chars);
}

void quality() {
  constexpr int kPagesPerLayout = 12;
  Tally all;
  cv::RNG rng(2026);
  for (const test::LayoutKind kind : test::kLayoutKinds) {
    Tally one;
    for (int i = 0; i < kPagesPerLayout; ++i) {
      const test::LayoutPage page =
          test::make_layout_page(kind, 1000u * static_cast<unsigned>(kind) + static_cast<unsigned>(i));
      // Both readings draw from one generator, so adding, removing or reordering calls changes the
      // shuffles of all later pages.
      read_order(page, ReadingDirection::right_to_left, rng, one);
      read_order(test::mirrored(page), ReadingDirection::left_to_right, rng, one);
      read_furigana(page, one);
    }
    print(test::layout_name(kind), one);
    // A count added to Tally must also be summed here, or it stays zero in the last row.
    all.pages += one.pages;
    all.pages_right += one.pages_right;
    all.tau += one.tau;
    all.blocks += one.blocks;
    all.roles_right += one.roles_right;
    all.ruby_blocks += one.ruby_blocks;
    all.ruby_out += one.ruby_out;
    all.main_chars += one.main_chars;
    all.main_lost += one.main_lost;
  }
  print("all", all);
  // The factors are result over target, so 1 or more meets it: 94.5 % of pages right prints 1.05
  // x.
  std::printf("targets: order right >= 90 %% (%.2f x), tau >= 0.95 (%.3f x), roles >= 90 %% "
              "(%.2f x), furigana out >= 95 %% (%.2f x), main lost <= 2 %%\n",
              percent(all.pages_right, all.pages) / 90, all.tau / all.pages / 0.95,
              percent(all.roles_right, all.blocks) / 90, percent(all.ruby_out, all.ruby_blocks) / 95);
}

void time_page(const char* name, const cv::Mat& page, const std::vector<Box>& blocks) {
  std::vector<double> ms;
  std::size_t panels = 0;
  for (int i = 0; i < 30; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Panel> found = find_panels(page, ReadingDirection::right_to_left);
    const BlockOrder order = order_blocks(blocks, found, ReadingDirection::right_to_left);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Kept for the report and set after the clock is read, so it adds nothing to the time.
    panels = found.size();
    (void)order;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("panels and order, 1600 x 2400 page, %s (%zu panels, %zu blocks): median %.2f ms "
              "(%.2f x the 30 ms target), best %.2f ms\n",
              name, panels, blocks.size(), ms[ms.size() / 2], ms[ms.size() / 2] / kTargetMs,
              ms.front());
}

}  // namespace

int main(int argc, char** argv) {
  // Limits OpenCV to one thread before any page is handled, because the target is for one core.
  cv::setNumThreads(1);
  // The folder must exist already, since cv::imwrite does not create it.
  if (argc > 2 && std::string(argv[1]) == "--save") wrong_pages = argv[2];
  quality();
  std::vector<Box> blocks;
  const cv::Mat grid = grid_page(blocks);
  time_page("2 x 3 grid", grid, blocks);
  const test::LayoutPage slanted = test::make_layout_page(test::LayoutKind::slanted, 7, {1600, 2400});
  std::vector<Box> slanted_blocks;
  for (const test::LayoutBlock& block : slanted.blocks) slanted_blocks.push_back(block.box);
  time_page("slanted borders", slanted.image, slanted_blocks);
  return 0;
}
