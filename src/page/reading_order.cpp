#include "page/reading_order.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <numeric>
#include <opencv2/imgproc.hpp>

namespace pw {

namespace {

// How far from the background a pixel must be to count as ink.
constexpr int kInkContrast = 48;
// Lines with at most this share of ink are background (speckle). Low, so a
// tall panel's two thin borders still mark its columns as drawn.
constexpr double kEmptyShare = 0.002;
// Lines with at least this share of ink run across the region: a border.
constexpr double kBorderShare = 0.9;
constexpr int kMaxDepth = 8;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

cv::Mat grey_of(const cv::Mat& page) {
  if (page.channels() == 1) return page;
  cv::Mat grey;
  cv::cvtColor(page, grey, page.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  return grey;
}

// Ink: pixels far from the background, which is the median of the page's outer frame.
cv::Mat ink_mask(const cv::Mat& page) {
  const cv::Mat grey = grey_of(page);
  const int margin = std::max(1, std::min(grey.cols, grey.rows) / 100);
  std::vector<uchar> frame;
  for (int y = 0; y < grey.rows; ++y) {
    const uchar* row = grey.ptr<uchar>(y);
    if (y < margin || y >= grey.rows - margin) {
      frame.insert(frame.end(), row, row + grey.cols);
    } else {
      const int side = std::min(margin, grey.cols);
      frame.insert(frame.end(), row, row + side);
      frame.insert(frame.end(), row + grey.cols - side, row + grey.cols);
    }
  }
  std::nth_element(frame.begin(), frame.begin() + static_cast<long>(frame.size() / 2), frame.end());
  const int background = frame[frame.size() / 2];
  cv::Mat distance;
  cv::absdiff(grey, cv::Scalar(background), distance);
  cv::Mat ink;
  cv::threshold(distance, ink, kInkContrast, 1, cv::THRESH_BINARY);
  return ink;
}

struct Span {
  int start;
  int end;  // exclusive
};

// The content runs of a region along one axis: lines that are neither a gap
// (a background run at least `min_gap` long, or one touching the region's
// edge) nor a border (a line of ink across the region). Runs shorter than
// `min_piece` are specks and left out.
std::vector<Span> content_runs(const cv::Mat& ink, const cv::Rect& region, bool rows, int min_gap,
                               int min_piece) {
  cv::Mat counts;
  cv::reduce(ink(region), counts, rows ? 1 : 0, cv::REDUCE_SUM, CV_32S);
  const int lines = rows ? region.height : region.width;
  const int across = rows ? region.width : region.height;
  std::vector<char> separator(static_cast<std::size_t>(lines), 0);
  std::vector<char> empty(static_cast<std::size_t>(lines), 0);
  for (int i = 0; i < lines; ++i) {
    const int count = counts.at<int>(rows ? i : 0, rows ? 0 : i);
    empty[static_cast<std::size_t>(i)] = count <= kEmptyShare * across;
    separator[static_cast<std::size_t>(i)] = count >= kBorderShare * across;
  }
  for (int i = 0; i < lines;) {
    if (!empty[static_cast<std::size_t>(i)]) {
      ++i;
      continue;
    }
    int j = i;
    while (j < lines && empty[static_cast<std::size_t>(j)]) ++j;
    if (j - i >= min_gap || i == 0 || j == lines)
      std::fill(separator.begin() + i, separator.begin() + j, 1);
    i = j;
  }
  std::vector<Span> runs;
  for (int i = 0; i < lines;) {
    if (separator[static_cast<std::size_t>(i)]) {
      ++i;
      continue;
    }
    int j = i;
    while (j < lines && !separator[static_cast<std::size_t>(j)]) ++j;
    if (j - i >= min_piece) runs.push_back({i, j});
    i = j;
  }
  return runs;
}

struct Cutter {
  const cv::Mat& ink;
  ReadingDirection direction;
  int min_gap;
  int min_piece_rows;
  int min_piece_cols;
  long long min_area;
  std::vector<Box> panels;

  void cut(const cv::Rect& region, int depth) {
    for (const bool rows : {true, false}) {
      if (depth >= kMaxDepth) break;
      std::vector<Span> runs =
          content_runs(ink, region, rows, min_gap, rows ? min_piece_rows : min_piece_cols);
      if (runs.size() < 2) continue;
      // Each piece reaches to the middle of the gap or border on either
      // side, so that a panel keeps its own borders.
      std::vector<cv::Rect> pieces;
      const int extent = rows ? region.height : region.width;
      for (std::size_t k = 0; k < runs.size(); ++k) {
        const int from = k == 0 ? 0 : (runs[k - 1].end + runs[k].start) / 2;
        const int to = k + 1 == runs.size() ? extent : (runs[k].end + runs[k + 1].start) / 2;
        pieces.push_back(rows ? cv::Rect(region.x, region.y + from, region.width, to - from)
                              : cv::Rect(region.x + from, region.y, to - from, region.height));
      }
      if (!rows && direction == ReadingDirection::right_to_left)
        std::reverse(pieces.begin(), pieces.end());
      for (const cv::Rect& piece : pieces) cut(piece, depth + 1);
      return;
    }
    const cv::Rect inked = cv::boundingRect(ink(region));
    if (inked.empty()) return;
    const cv::Rect bounds = inked + region.tl();
    const Box box{bounds.x, bounds.y, bounds.x + bounds.width, bounds.y + bounds.height};
    if (box.area() >= min_area) panels.push_back(box);
  }
};

long long overlap(const Box& a, const Box& b) {
  const long long w = std::min(a.x2, b.x2) - std::max(a.x1, b.x1);
  const long long h = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
  return w > 0 && h > 0 ? w * h : 0;
}

double centre_distance(const Box& a, const Box& b) {
  const double dx = (a.x1 + a.x2 - b.x1 - b.x2) / 2.0;
  const double dy = (a.y1 + a.y2 - b.y1 - b.y2) / 2.0;
  return dx * dx + dy * dy;
}

// The blocks `members` of one panel, in reading order.
void order_panel(const std::vector<Box>& blocks, std::vector<std::size_t> members,
                 ReadingDirection direction, std::vector<std::size_t>& out) {
  std::stable_sort(members.begin(), members.end(),
                   [&](std::size_t a, std::size_t b) { return blocks[a].y1 < blocks[b].y1; });
  auto across = [&](std::size_t a, std::size_t b) {
    return direction == ReadingDirection::right_to_left ? blocks[a].x2 > blocks[b].x2
                                                        : blocks[a].x1 < blocks[b].x1;
  };
  for (std::size_t first = 0; first < members.size();) {
    // A row: blocks reaching into the vertical span of the row so far.
    int bottom = blocks[members[first]].y2;
    std::size_t end = first + 1;
    while (end < members.size() && blocks[members[end]].y1 < bottom) {
      bottom = std::max(bottom, blocks[members[end]].y2);
      ++end;
    }
    std::stable_sort(members.begin() + static_cast<long>(first),
                     members.begin() + static_cast<long>(end), across);
    out.insert(out.end(), members.begin() + static_cast<long>(first),
               members.begin() + static_cast<long>(end));
    first = end;
  }
}

}  // namespace

ReadingDirection auto_reading_direction(const std::string& source_language,
                                        const std::vector<Box>& blocks) {
  const std::string language = lower(source_language);
  for (const char* rtl :
       {"ja", "japanese", "zh-tw", "zh-hant", "traditional chinese", "chinese (traditional)"})
    if (language == rtl) return ReadingDirection::right_to_left;
  std::size_t vertical = 0;
  for (const Box& block : blocks)
    if (block.height() > block.width() * 6 / 5) ++vertical;
  return !blocks.empty() && vertical * 2 > blocks.size() ? ReadingDirection::right_to_left
                                                         : ReadingDirection::left_to_right;
}

std::vector<Box> find_panels(const cv::Mat& page, ReadingDirection direction) {
  const Box whole{0, 0, page.cols, page.rows};
  if (page.empty()) return {};
  // Gutters and borders survive halving, and a large page is cut in a
  // quarter of the time.
  const int factor = std::min(page.cols, page.rows) > 1000 ? 2 : 1;
  cv::Mat work = page;
  if (factor > 1)
    cv::resize(page, work, cv::Size(page.cols / factor, page.rows / factor), 0, 0, cv::INTER_AREA);
  const cv::Mat ink = ink_mask(work);
  const int shorter = std::min(work.cols, work.rows);
  Cutter cutter{.ink = ink,
                .direction = direction,
                .min_gap = std::max(3, shorter / 250),
                .min_piece_rows = std::max(8, work.rows / 25),
                .min_piece_cols = std::max(8, work.cols / 25),
                .min_area = static_cast<long long>(work.cols) * work.rows / 100,
                .panels = {}};
  cutter.cut(cv::Rect(0, 0, work.cols, work.rows), 0);
  if (cutter.panels.empty()) return {whole};
  for (Box& panel : cutter.panels)
    panel = {panel.x1 * factor, panel.y1 * factor, std::min(page.cols, panel.x2 * factor),
             std::min(page.rows, panel.y2 * factor)};
  return cutter.panels;
}

BlockOrder order_blocks(const std::vector<Box>& blocks, const std::vector<Box>& panels,
                        ReadingDirection direction) {
  BlockOrder result;
  result.panel.assign(blocks.size(), 0);
  std::vector<std::vector<std::size_t>> members(std::max<std::size_t>(panels.size(), 1));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    int best = 0;
    long long most = 0;
    double nearest = std::numeric_limits<double>::max();
    for (std::size_t p = 0; p < panels.size(); ++p) {
      const long long shared = overlap(blocks[i], panels[p]);
      const double distance = centre_distance(blocks[i], panels[p]);
      if (shared > most || (most == 0 && shared == 0 && distance < nearest)) {
        best = static_cast<int>(p);
        most = shared;
        nearest = distance;
      }
    }
    result.panel[i] = best;
    members[static_cast<std::size_t>(best)].push_back(i);
  }
  for (const auto& panel : members) order_panel(blocks, panel, direction, result.order);
  return result;
}

}  // namespace pw
