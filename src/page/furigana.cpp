#include "page/furigana.hpp"

#include <algorithm>
#include <cctype>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "page/grey.hpp"

namespace pw {

namespace {

// How far from the paper a pixel must be to count as ink.
constexpr int kInkContrast = 64;
// Furigana columns are at most this share of a main column's width, and so
// are their characters' heights.
constexpr double kRubyShare = 0.62;
// ... and lie at most this share of a main column's width away from it.
constexpr double kRubyGap = 0.6;

int median_of(const cv::Mat& grey) {
  std::vector<uchar> values(grey.begin<uchar>(), grey.end<uchar>());
  const auto middle = values.begin() + static_cast<long>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

cv::Mat ink_of(const cv::Mat& crop) {
  const cv::Mat grey = grey_of(crop);
  cv::Mat distance;
  cv::absdiff(grey, cv::Scalar(median_of(grey)), distance);
  cv::Mat ink;
  cv::threshold(distance, ink, kInkContrast, 255, cv::THRESH_BINARY);
  return ink;
}

// Runs of columns that hold ink, as [start, end) ranges.
std::vector<cv::Range> ink_columns(const cv::Mat& ink) {
  cv::Mat counts;
  cv::reduce(ink / 255, counts, 0, cv::REDUCE_SUM, CV_32S);
  std::vector<cv::Range> runs;
  for (int x = 0; x < ink.cols; ++x) {
    if (counts.at<int>(0, x) == 0) continue;
    if (!runs.empty() && runs.back().end == x)
      runs.back().end = x + 1;
    else
      runs.emplace_back(x, x + 1);
  }
  return runs;
}

// The tallest character (connected piece of ink) between those columns.
int tallest_piece(const cv::Mat& ink, const cv::Range& column) {
  cv::Mat labels;
  cv::Mat stats;
  cv::Mat centroids;
  const int count =
      cv::connectedComponentsWithStats(ink.colRange(column), labels, stats, centroids, 8, CV_32S);
  int tallest = 0;
  for (int i = 1; i < count; ++i) tallest = std::max(tallest, stats.at<int>(i, cv::CC_STAT_HEIGHT));
  return tallest;
}

}  // namespace

bool is_japanese_language(const std::string& language) {
  std::string name = language;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "japanese" || name == "ja" || name == "jpn";
}

std::vector<cv::Range> find_furigana_columns(const cv::Mat& crop) {
  if (crop.empty()) return {};
  const cv::Mat ink = ink_of(crop);
  const std::vector<cv::Range> runs = ink_columns(ink);
  if (runs.size() < 2) return {};
  int main_width = 0;
  for (const cv::Range& run : runs) main_width = std::max(main_width, run.size());
  if (main_width < 6) return {};
  // A main column: as wide as the widest, and at least two characters tall
  // (in horizontal text each run of columns is one character).
  const auto is_main = [&](const cv::Range& run) {
    if (run.size() < main_width * 3 / 4) return false;
    const cv::Rect inked = cv::boundingRect(ink.colRange(run));
    return inked.height >= main_width * 9 / 5;
  };
  std::vector<cv::Range> furigana;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const cv::Range& run = runs[i];
    if (run.size() > main_width * kRubyShare) continue;
    const double gap_limit = main_width * kRubyGap;
    const bool beside_main =
        (i > 0 && is_main(runs[i - 1]) && run.start - runs[i - 1].end <= gap_limit) ||
        (i + 1 < runs.size() && is_main(runs[i + 1]) && runs[i + 1].start - run.end <= gap_limit);
    if (!beside_main) continue;
    // Small characters, stacked close enough to touch, or a column too wide
    // for a lone mark (an exclamation mark, a long-vowel bar) that stands in
    // a column of its own.
    if (run.size() < main_width * 3 / 10 && tallest_piece(ink, run) > main_width * kRubyShare)
      continue;
    furigana.push_back(run);
  }
  return furigana;
}

cv::Mat without_columns(const cv::Mat& crop, const std::vector<cv::Range>& columns) {
  if (columns.empty()) return crop;
  const cv::Mat grey = grey_of(crop);
  const int paper_grey = median_of(grey);
  // The paper's colour: the mean of the pixels at the paper's grey level.
  cv::Mat paper_pixels;
  cv::inRange(grey, cv::Scalar(paper_grey - 8), cv::Scalar(paper_grey + 8), paper_pixels);
  const cv::Scalar paper = cv::mean(crop, paper_pixels);
  cv::Mat cleaned = crop.clone();
  for (const cv::Range& column : columns) cleaned.colRange(column).setTo(paper);
  return cleaned;
}

cv::Mat column_image(const cv::Mat& crop, const cv::Range& column) {
  const cv::Mat ink = ink_of(crop).colRange(column);
  const cv::Rect inked = cv::boundingRect(ink);
  const int pad = std::max(2, column.size() / 4);
  const cv::Rect area = cv::Rect(column.start + inked.x - pad, inked.y - pad, inked.width + 2 * pad,
                                 inked.height + 2 * pad) &
                        cv::Rect(0, 0, crop.cols, crop.rows);
  if (inked.area() == 0 || area.area() == 0) return crop.colRange(column).clone();
  return crop(area).clone();
}

std::vector<Box> join_furigana_blocks(const std::vector<Box>& blocks) {
  std::vector<Box> joined = blocks;
  std::vector<bool> gone(blocks.size(), false);
  for (std::size_t r = 0; r < blocks.size(); ++r) {
    const Box& ruby = blocks[r];
    std::optional<std::size_t> main;
    for (std::size_t m = 0; m < blocks.size(); ++m) {
      const Box& column = blocks[m];
      if (m == r || gone[m] || column.height() <= column.width()) continue;
      if (ruby.width() > column.width() * kRubyShare || ruby.height() > column.height()) continue;
      const int gap = std::max(ruby.x1 - column.x2, column.x1 - ruby.x2);
      const int shared = std::min(ruby.y2, column.y2) - std::max(ruby.y1, column.y1);
      if (gap > column.width() * kRubyGap || shared < ruby.height() * 6 / 10) continue;
      if (!main || column.width() > blocks[*main].width()) main = m;
    }
    if (!main) continue;
    Box& grown = joined[*main];
    grown = Box{std::min(grown.x1, ruby.x1), std::min(grown.y1, ruby.y1),
                std::max(grown.x2, ruby.x2), std::max(grown.y2, ruby.y2)};
    gone[r] = true;
  }
  std::vector<Box> kept;
  for (std::size_t i = 0; i < joined.size(); ++i)
    if (!gone[i]) kept.push_back(joined[i]);
  return kept;
}

}  // namespace pw
