#include "page/reading_order.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "page/grey.hpp"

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

// Slopes of the slanted gutters looked for (run over rise), up to about twelve degrees.
constexpr double kSlopes[] = {0.04, -0.04, 0.08, -0.08, 0.12, -0.12, 0.16, -0.16, 0.2, -0.2};

struct Span {
  int start;
  int end;  // exclusive
};

// A piece of the page being cut: its bounding rectangle and which of its
// pixels are its own (1 inside; empty: all of them).
struct Piece {
  cv::Rect rect;
  cv::Mat mask{};
};

// Ink along the lines of a piece that run across it: rows (y = y0 + slope
// (x - centre)) or columns (x = x0 + slope (y - centre)). `across` counts
// the piece's pixels on each line; a slanted line is sampled every other pixel.
struct Projection {
  bool rows = true;
  double slope = 0;
  int reach = 0;             // line index of the piece's own first line
  std::vector<int> shift{};  // per column (rows) or row (columns): the line's offset
  std::vector<int> counts{};
  std::vector<int> across{};

  int line_of(int x, int y) const {
    return rows ? y - shift[static_cast<std::size_t>(x)] + reach
                : x - shift[static_cast<std::size_t>(y)] + reach;
  }
};

Projection project(const cv::Mat& ink, const Piece& piece, bool rows, double slope, int step = 2) {
  Projection p;
  p.rows = rows;
  p.slope = slope;
  const cv::Size size = piece.rect.size();
  const int along = rows ? size.width : size.height;
  p.reach = static_cast<int>(std::ceil(std::abs(slope) * along / 2.0)) + 1;
  for (int i = 0; i < along; ++i)
    p.shift.push_back(static_cast<int>(std::lround(slope * (i - along * 0.5))));
  const int lines = (rows ? size.height : size.width) + 2 * p.reach;
  p.counts.assign(static_cast<std::size_t>(lines), 0);
  p.across.assign(static_cast<std::size_t>(lines), 0);
  if (slope == 0) {
    // Straight lines: sums over whole rows or columns.
    cv::Mat own = ink(piece.rect);
    cv::Mat area = cv::Mat::ones(size, CV_8UC1);
    if (!piece.mask.empty()) {
      own = cv::Mat();
      ink(piece.rect).copyTo(own, piece.mask);
      area = piece.mask;
    }
    cv::Mat counts;
    cv::Mat across;
    cv::reduce(own, counts, rows ? 1 : 0, cv::REDUCE_SUM, CV_32S);
    cv::reduce(area, across, rows ? 1 : 0, cv::REDUCE_SUM, CV_32S);
    for (int i = 0; i < lines - 2 * p.reach; ++i) {
      const int line = i + p.reach;
      p.counts[static_cast<std::size_t>(line)] = counts.at<int>(rows ? i : 0, rows ? 0 : i);
      p.across[static_cast<std::size_t>(line)] = across.at<int>(rows ? i : 0, rows ? 0 : i);
    }
    return p;
  }
  for (int y = 0; y < size.height; y += rows ? 1 : step) {
    const uchar* inside = piece.mask.empty() ? nullptr : piece.mask.ptr<uchar>(y);
    const uchar* inked = ink.ptr<uchar>(piece.rect.y + y) + piece.rect.x;
    for (int x = 0; x < size.width; x += rows ? step : 1) {
      if (inside && !inside[x]) continue;
      const auto line = static_cast<std::size_t>(p.line_of(x, y));
      ++p.across[line];
      p.counts[line] += inked[x];
    }
  }
  return p;
}

// The content runs of a projection: lines that are neither a gap (a
// background run at least `min_gap` long, or one touching the piece's edge)
// nor a border (a line of ink across the piece). Runs shorter than
// `min_piece` are specks and left out.
std::vector<Span> content_runs(const Projection& p, int min_gap, int min_piece) {
  const int lines = static_cast<int>(p.counts.size());
  std::vector<char> separator(static_cast<std::size_t>(lines), 0);
  std::vector<char> empty(static_cast<std::size_t>(lines), 0);
  for (std::size_t i = 0; i < p.counts.size(); ++i) {
    empty[i] = p.counts[i] <= kEmptyShare * p.across[i];
    separator[i] = p.across[i] > 0 && p.counts[i] >= kBorderShare * p.across[i];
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

// The part of the piece whose lines lie in [from, to), cut to its own bounds.
Piece part_of(const Piece& piece, const Projection& p, int from, int to) {
  const cv::Size size = piece.rect.size();
  if (p.slope == 0) {
    const int start = std::max(0, from - p.reach);
    const int end = std::min(p.rows ? size.height : size.width, to - p.reach);
    const cv::Rect band = p.rows ? cv::Rect(0, start, size.width, end - start)
                                 : cv::Rect(start, 0, end - start, size.height);
    if (piece.mask.empty()) return {band + piece.rect.tl()};
    const cv::Rect bounds = cv::boundingRect(piece.mask(band)) + band.tl();
    return {bounds + piece.rect.tl(), piece.mask(bounds).clone()};
  }
  cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
  for (int y = 0; y < size.height; ++y) {
    const uchar* inside = piece.mask.empty() ? nullptr : piece.mask.ptr<uchar>(y);
    uchar* out = mask.ptr<uchar>(y);
    for (int x = 0; x < size.width; ++x) {
      const int line = p.line_of(x, y);
      out[x] = (!inside || inside[x]) && line >= from && line < to ? 1 : 0;
    }
  }
  const cv::Rect bounds = cv::boundingRect(mask);
  return {bounds + piece.rect.tl(), mask(bounds).clone()};
}

// True when a line of ink runs across the piece near each end of the projection.
bool bordered_at_both_ends(const Projection& p) {
  const auto border = [&](std::size_t i) {
    return p.across[i] > 0 && p.counts[i] >= kBorderShare * p.across[i];
  };
  const std::size_t lines = p.counts.size();
  const std::size_t near = std::min<std::size_t>(lines / 2, std::max<std::size_t>(12, lines / 8));
  bool first = false;
  bool last = false;
  for (std::size_t i = 0; i < near; ++i) {
    first = first || border(i);
    last = last || border(lines - 1 - i);
  }
  return first && last;
}

struct Cutter {
  const cv::Mat& ink;
  const cv::Mat& coarse;  // the ink at half size, for looking for slanted gutters
  ReadingDirection direction;
  int min_gap;
  int min_piece_rows;
  int min_piece_cols;
  long long min_area;
  int scale;
  std::vector<Panel> panels;

  std::vector<Span> runs_of(const Projection& p) const {
    return content_runs(p, min_gap, p.rows ? min_piece_rows : min_piece_cols);
  }

  // A cut along straight gutters or borders first; then along the slanted
  // gutter that leaves the widest gaps.
  std::optional<std::pair<Projection, std::vector<Span>>> best_cut(const Piece& piece) const {
    bool framed = true;
    for (const bool rows : {true, false}) {
      Projection p = project(ink, piece, rows, 0);
      std::vector<Span> runs = runs_of(p);
      if (runs.size() >= 2) return std::make_pair(std::move(p), std::move(runs));
      framed = framed && bordered_at_both_ends(p);
    }
    // A panel drawn with a frame all round holds no slanted gutter.
    if (framed || piece.rect.area() < 4 * min_area) return std::nullopt;
    // Looked for at half size, in a quarter of the time; the cut is made at full size.
    const cv::Rect small =
        cv::Rect(piece.rect.x / 2, piece.rect.y / 2, std::max(1, piece.rect.width / 2),
                 std::max(1, piece.rect.height / 2)) &
        cv::Rect(0, 0, coarse.cols, coarse.rows);
    Piece half{small};
    if (!piece.mask.empty())
      cv::resize(piece.mask, half.mask, small.size(), 0, 0, cv::INTER_NEAREST);
    std::optional<Projection> best;
    std::vector<Span> best_runs;
    int widest = 0;
    for (const bool rows : {true, false})
      for (const double slope : kSlopes) {
        Projection p = project(coarse, half, rows, slope);
        std::vector<Span> runs =
            content_runs(p, std::max(2, min_gap / 2), (rows ? min_piece_rows : min_piece_cols) / 2);
        if (runs.size() < 2) continue;
        int gaps = 0;
        for (std::size_t k = 1; k < runs.size(); ++k) gaps += runs[k].start - runs[k - 1].end;
        if (gaps > widest) {
          widest = gaps;
          best = std::move(p);
          best_runs = std::move(runs);
        }
      }
    if (!best) return std::nullopt;
    Projection full = project(ink, piece, best->rows, best->slope);
    const int limit = static_cast<int>(full.counts.size());
    const auto at_full = [&](int line) {
      return std::clamp(2 * (line - best->reach) + full.reach, 0, limit);
    };
    std::vector<Span> runs;
    for (const Span& run : best_runs) runs.push_back({at_full(run.start), at_full(run.end)});
    return std::make_pair(std::move(full), std::move(runs));
  }

  void cut(const Piece& piece, int depth) {
    if (depth < kMaxDepth) {
      if (auto found = best_cut(piece)) {
        const auto& [p, runs] = *found;
        // Each part reaches to the middle of the gap or border on either
        // side, so that a panel keeps its own borders.
        std::vector<Piece> parts;
        const int lines = static_cast<int>(p.counts.size());
        for (std::size_t k = 0; k < runs.size(); ++k) {
          const int from = k == 0 ? 0 : (runs[k - 1].end + runs[k].start) / 2;
          const int to = k + 1 == runs.size() ? lines : (runs[k].end + runs[k + 1].start) / 2;
          Piece part = part_of(piece, p, from, to);
          if (!part.rect.empty()) parts.push_back(std::move(part));
        }
        if (!p.rows && direction == ReadingDirection::right_to_left)
          std::reverse(parts.begin(), parts.end());
        for (const Piece& part : parts) cut(part, depth + 1);
        return;
      }
    }
    cv::Mat own = ink(piece.rect);
    if (!piece.mask.empty()) {
      own = cv::Mat();
      ink(piece.rect).copyTo(own, piece.mask);
    }
    const cv::Rect inked = cv::boundingRect(own);
    if (inked.empty()) return;
    const cv::Rect bounds = inked + piece.rect.tl();
    const Box box{bounds.x * scale, bounds.y * scale, (bounds.x + bounds.width) * scale,
                  (bounds.y + bounds.height) * scale};
    if (box.area() < min_area * scale * scale) return;
    panels.push_back(
        Panel{.box = box, .shape = piece.mask, .shape_area = piece.rect, .scale = scale});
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

long long Panel::pixels_of(const Box& block) const {
  if (shape.empty()) return overlap(block, box);
  const cv::Rect at_scale(block.x1 / scale, block.y1 / scale, std::max(1, block.width() / scale),
                          std::max(1, block.height() / scale));
  const cv::Rect shared = at_scale & shape_area;
  if (shared.empty()) return 0;
  return static_cast<long long>(cv::countNonZero(shape(shared - shape_area.tl()))) * scale * scale;
}

std::vector<Panel> find_panels(const cv::Mat& page, ReadingDirection direction) {
  const Box whole{0, 0, page.cols, page.rows};
  if (page.empty()) return {};
  // Gutters and borders survive halving, and a large page is cut in a
  // quarter of the time.
  const int factor = std::min(page.cols, page.rows) > 1000 ? 2 : 1;
  cv::Mat work = page;
  if (factor > 1)
    cv::resize(page, work, cv::Size(page.cols / factor, page.rows / factor), 0, 0, cv::INTER_AREA);
  const cv::Mat ink = ink_mask(work);
  cv::Mat coarse;
  cv::resize(ink, coarse, cv::Size(std::max(1, work.cols / 2), std::max(1, work.rows / 2)), 0, 0,
             cv::INTER_AREA);
  // Any ink in a pixel's square keeps it inked, and lines are thickened, so
  // that a slanted line sampled every other pixel still meets every border.
  coarse = (coarse > 0) / 255;
  cv::dilate(coarse, coarse, cv::Mat::ones(3, 3, CV_8UC1));
  const int shorter = std::min(work.cols, work.rows);
  Cutter cutter{.ink = ink,
                .coarse = coarse,
                .direction = direction,
                .min_gap = std::max(3, shorter / 250),
                .min_piece_rows = std::max(8, work.rows / 25),
                .min_piece_cols = std::max(8, work.cols / 25),
                .min_area = static_cast<long long>(work.cols) * work.rows / 100,
                .scale = factor,
                .panels = {}};
  const cv::Rect all(0, 0, work.cols, work.rows);
  cutter.cut(Piece{all}, 0);
  if (cutter.panels.empty()) return {Panel{.box = whole}};
  for (Panel& panel : cutter.panels) {
    panel.box.x2 = std::min(page.cols, panel.box.x2);
    panel.box.y2 = std::min(page.rows, panel.box.y2);
  }
  return cutter.panels;
}

BlockOrder order_blocks(const std::vector<Box>& blocks, const std::vector<Panel>& panels,
                        ReadingDirection direction) {
  BlockOrder result;
  result.panel.assign(blocks.size(), 0);
  std::vector<std::vector<std::size_t>> members(std::max<std::size_t>(panels.size(), 1));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    int best = 0;
    long long most = 0;
    double nearest = std::numeric_limits<double>::max();
    for (std::size_t p = 0; p < panels.size(); ++p) {
      const long long shared = panels[p].pixels_of(blocks[i]);
      const double distance = centre_distance(blocks[i], panels[p].box);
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
