/*
 * Draws synthetic comic pages and records where each character was put, so that layout code can be
 * checked against known answers. make_layout_page() plans the panels in reading order, draws their
 * frames and art, and only then fills them with text blocks, appending each block to the page as
 * it is drawn. One random generator, seeded by the caller, passes through all these steps, so
 * adding, removing or reordering a draw changes everything that follows for the same seed.
 * mirrored() derives a left-to-right page from a finished one without drawing again.
 */
#include "support/layout_pages.hpp"

#include <algorithm>
#include <array>
#include <opencv2/imgproc.hpp>

#include "core/utf32.hpp"
#include "support/bubble_pages.hpp"

namespace pw::test {

namespace {

using Quad = std::array<cv::Point, 4>;  // top left, top right, bottom right, bottom left

const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBlack(0, 0, 0);
const cv::Scalar kArt(95, 95, 95);
constexpr int kMargin = 50;

// One drawn region to fill with blocks: its outline (none for art without a
// border) and a rectangle safely inside it.
struct Region {
  Quad corners;
  bool bordered = true;
  // Blocks must fit wholly inside this rectangle; an empty one leaves the region without blocks.
  cv::Rect inner;
};

Quad quad_of(const cv::Rect& r) {
  // The right and bottom corners use br(), which lies one pixel past the rectangle's last column
  // and row.
  return {r.tl(), cv::Point(r.br().x, r.y), r.br(), cv::Point(r.x, r.br().y)};
}

Region region_of(const Quad& q, bool bordered = true) {
  const int pad = 18;
  // Each side takes the corner that reaches furthest in, so the rectangle stays inside slanted
  // edges too: top corners at y = 600 and 640 give a top of 658. Regions too small for the padding
  // get a size of 0 instead of a negative one.
  const int left = std::max(q[0].x, q[3].x) + pad;
  const int right = std::min(q[1].x, q[2].x) - pad;
  const int top = std::max(q[0].y, q[1].y) + pad;
  const int bottom = std::min(q[2].y, q[3].y) - pad;
  return {q, bordered, cv::Rect(left, top, std::max(0, right - left), std::max(0, bottom - top))};
}

// Grey line art inside the region: groups of hatching and a few outlines.
void draw_art(cv::Mat& page, const Region& region, cv::RNG& rng, int groups) {
  // Art is drawn on a copy and brought back through a mask, since a group can reach past the inner
  // rectangle: the ten strokes alone span 84 pixels.
  cv::Mat art = page.clone();
  const cv::Rect area = region.inner;
  // The size check also keeps the random ranges below from being empty, as they end 40 pixels
  // short of the far side.
  for (int g = 0; g < groups && area.width > 60 && area.height > 60; ++g) {
    const int y = rng.uniform(area.y, area.y + area.height - 40);
    const cv::Point at(rng.uniform(area.x, area.x + area.width - 40), y);
    for (int k = 0; k < 10; ++k)
      cv::line(art, at + cv::Point(k * 6, 0), at + cv::Point(k * 6 + 30, 60), kArt, 1);
    const int r = rng.uniform(15, 45);
    cv::circle(art, at + cv::Point(r, r), r, kArt, 2);
  }
  if (!region.bordered) {
    // A panel without a frame: its toned art reaches to its edges.
    const cv::Rect whole = cv::boundingRect(std::vector<cv::Point>(region.corners.begin(), region.corners.end()));
    art(whole).setTo(cv::Scalar(200, 200, 200));
    // Starts one height to the left so that the diagonals also cover the lower left corner.
    // Drawing into the view `art(whole)` clips them to the panel.
    for (int x = whole.x - whole.height; x < whole.br().x; x += 11)
      cv::line(art(whole), {x - whole.x, 0}, {x - whole.x + whole.height, whole.height},
               cv::Scalar(150, 150, 150), 1);
  }
  // Only pixels inside the panel's outline are copied, which keeps art out of the gutters and the
  // neighbouring panels.
  cv::Mat mask = cv::Mat::zeros(page.size(), CV_8UC1);
  if (region.bordered) {
    const std::vector<cv::Point> points(region.corners.begin(), region.corners.end());
    cv::fillConvexPoly(mask, points, 255);
  } else {
    mask(cv::boundingRect(std::vector<cv::Point>(region.corners.begin(), region.corners.end())))
        .setTo(255);
  }
  art.copyTo(page, mask);
}

void draw_border(cv::Mat& page, const Region& region) {
  const std::vector<cv::Point> points(region.corners.begin(), region.corners.end());
  // The white fill wipes whatever lies under the panel, such as the splash's full-page art, so
  // this has to run before the panel's own art is drawn.
  cv::fillConvexPoly(page, points, kWhite);
  cv::polylines(page, std::vector<std::vector<cv::Point>>{points}, true, kBlack, 4);
}

// The text of one block: columns of vertical Japanese, right to left, one
// of them perhaps with furigana beside two of its characters.
struct Text {
  std::vector<std::u32string> columns;
  int size = 26;
  int ruby_column = -1;
  int ruby_row = 0;
  std::u32string ruby;

  // Columns stand further apart when one has furigana. At size 26 the pitch is 46 instead of 39,
  // which holds the 26-pixel column, a gap of 2 and ruby 13 wide.
  int pitch() const { return ruby_column >= 0 ? size * 9 / 5 : size * 3 / 2; }
  // Three columns at size 26 without ruby measure 2 * 39 + 26 = 104. Ruby beside the rightmost
  // column is not counted; the space added by decoration() takes it up.
  int width() const { return static_cast<int>(columns.size() - 1) * pitch() + size; }
  int height() const {
    std::size_t longest = 0;
    for (const auto& column : columns) longest = std::max(longest, column.size());
    return static_cast<int>(longest) * size;
  }
};

Text plan_text(cv::RNG& rng, bool with_ruby, int size) {
  static const std::u32string kana = U"やまだたろうはなこさくらきみのこえ";
  const auto& lines = japanese_lines();
  const std::u32string chars = to_u32(lines[rng.uniform(0, static_cast<int>(lines.size()))]);
  Text text;
  text.size = size;
  // The upper bound of uniform() is exclusive for integers: 3 to 6 characters in a column, and 1
  // to 3 columns.
  const int per_column = rng.uniform(3, 7);
  const int columns = rng.uniform(1, 4);
  for (int c = 0; c < columns; ++c) {
    const std::size_t start = static_cast<std::size_t>(c * per_column);
    // A short line yields fewer columns than drawn: ten characters at six per column give 6 and 4,
    // and the third column would start at 12. The last column may be shorter than the rest.
    if (start >= chars.size()) break;
    text.columns.push_back(chars.substr(start, per_column));
  }
  if (with_ruby) {
    text.ruby_column = rng.uniform(0, static_cast<int>(text.columns.size()));
    const int rows = static_cast<int>(text.columns[text.ruby_column].size());
    // Ruby spans two characters, so it never starts on the last of a longer column: with five rows
    // it starts at 0 to 3.
    text.ruby_row = rows > 2 ? rng.uniform(0, rows - 1) : 0;
    const int length = rng.uniform(2, 5);
    const int from = rng.uniform(0, static_cast<int>(kana.size()) - length);
    text.ruby = kana.substr(from, length);
  }
  return text;
}

// Draws the text with its top-left corner at `at`; fills in the block's characters.
void draw_text(cv::Mat& page, const Text& text, cv::Point at, LayoutBlock& block) {
  const int count = static_cast<int>(text.columns.size());
  for (int c = 0; c < count; ++c) {
    // Column 0 is the rightmost, as vertical text is read from the right. With three columns and a
    // pitch of 39 the offsets are 78, 39 and 0.
    const int x = at.x + (count - 1 - c) * text.pitch();
    // Rectangles without ink are left out, so the recorded list can be shorter than the text.
    for (const cv::Rect& ink :
         draw_column(page, text.columns[c], kCjkFont, text.size, {x, at.y}))
      if (ink.area() > 0) block.main_chars.push_back(ink);
    if (c != text.ruby_column) continue;
    const int small = text.size / 2;
    const int length = static_cast<int>(text.ruby.size());
    // Centres the ruby on its two base characters. At size 26, two ruby characters of 13 start 13
    // pixels down, while four fill the 52 pixels exactly and start at 0.
    const int y = at.y + text.ruby_row * text.size + (2 * text.size - length * small) / 2;
    const int gap = std::max(2, text.size / 10);
    for (const cv::Rect& ink : draw_column(page, text.ruby, kCjkFont, small,
                                           {x + text.size + gap, y}))
      if (ink.area() > 0) block.ruby_chars.push_back(ink);
  }
  // The box is the union of the recorded ink, main and ruby, not the planned text size; the first
  // rectangle replaces the empty start.
  cv::Rect ink;
  for (const auto* chars : {&block.main_chars, &block.ruby_chars})
    for (const cv::Rect& r : *chars) ink = ink.area() ? (ink | r) : r;
  const int margin = 3;
  block.box = Box{ink.x - margin, ink.y - margin, ink.br().x + margin, ink.br().y + margin};
}

// How far a block's drawing reaches around its text.
cv::Size decoration(BlockRole role, const Text& text) {
  const int w = text.width();
  const int h = text.height();
  // A bubble grows in proportion to its text because an ellipse cuts off the corners. One column
  // of five characters at size 26 (26 x 130) needs 91 x 214.
  switch (role) {
    case BlockRole::dialogue:
      return {w * 3 / 2 + text.size * 2, h * 5 / 4 + text.size * 2};
    case BlockRole::narration:
      return {w + text.size * 3 / 2, h + text.size * 3 / 2};
    case BlockRole::outside:
      return {w + text.size, h + text.size};
  }
  return {w, h};
}

void draw_block(cv::Mat& page, BlockRole role, const Text& text, const cv::Rect& extent,
                cv::RNG& rng, LayoutBlock& block) {
  // The surroundings are painted first and the text last, centred in the same extent, so the fills
  // cannot cover the characters.
  const cv::Point centre(extent.x + extent.width / 2, extent.y + extent.height / 2);
  if (role == BlockRole::dialogue) {
    const cv::Size axes(extent.width / 2 - 3, extent.height / 2 - 3);
    // The tip ends up to 11 pixels below the extent, which is why fill_region() reserves 16 more.
    // The ellipse is drawn afterwards and hides the part of the tail inside it.
    const std::vector<cv::Point> tail = {centre + cv::Point(-axes.width / 3, axes.height / 2),
                                         centre + cv::Point(-axes.width / 6, axes.height / 2),
                                         centre + cv::Point(-axes.width / 2, axes.height + 14)};
    cv::fillConvexPoly(page, tail, kWhite);
    cv::polylines(page, std::vector<std::vector<cv::Point>>{tail}, false, kBlack, 3);
    cv::ellipse(page, centre, axes, 0, 0, 360, kWhite, cv::FILLED);
    cv::ellipse(page, centre, axes, 0, 0, 360, kBlack, 3);
  } else if (role == BlockRole::narration) {
    const cv::Rect box(extent.x + 2, extent.y + 2, extent.width - 4, extent.height - 4);
    page(box).setTo(kWhite);
    cv::rectangle(page, box, kBlack, 2);
  } else if (rng.uniform(0, 2) == 0) {
    // A toned, hatched stretch of the art behind the text.
    const cv::Rect patch(extent.x - 20, extent.y - 20, extent.width + 40, extent.height + 40);
    // The patch reaches 20 pixels beyond the extent and may leave the page, where taking a view of
    // the image would fail.
    const cv::Rect clipped = patch & cv::Rect(0, 0, page.cols, page.rows);
    page(clipped).setTo(cv::Scalar(205, 205, 205));
    for (int x = clipped.x - clipped.height; x < clipped.br().x; x += 7)
      cv::line(page(clipped), {x - clipped.x, 0}, {x - clipped.x + clipped.height, clipped.height},
               cv::Scalar(130, 130, 130), 1);
  }
  const cv::Point at(centre.x - text.width() / 2, centre.y - text.height() / 2);
  draw_text(page, text, at, block);
}

BlockRole pick_role(cv::RNG& rng) {
  const int roll = rng.uniform(0, 100);
  // Rolls run from 0 to 99, giving 55% dialogue, 20% narration and 25% text on the art.
  return roll < 55 ? BlockRole::dialogue : roll < 75 ? BlockRole::narration : BlockRole::outside;
}

// Up to three blocks in the region, each further along the reading (right
// to left) and lower than the one before.
void fill_region(cv::Mat& page, const Region& region, cv::RNG& rng,
                 std::vector<LayoutBlock>& blocks) {
  const int wanted = rng.uniform(1, 4);
  std::vector<cv::Rect> taken;
  const cv::Rect inner = region.inner;
  for (int k = 0; k < wanted; ++k) {
    const BlockRole role = pick_role(rng);
    // Text outside bubbles gets no furigana, and the short circuit also skips that random draw.
    const bool ruby = role != BlockRole::outside && rng.uniform(0, 100) < 45;
    const Text text = plan_text(rng, ruby, rng.uniform(22, 31));
    const cv::Size reach = decoration(role, text);
    // Steps are shares of the region: with three wanted in an inner area 600 x 400, the blocks
    // start 0, 200 and 400 from the right and 0, 100 and 200 down, before the random shifts.
    const int right = inner.br().x - k * inner.width / wanted - rng.uniform(0, 20);
    const int top = inner.y + k * inner.height / (wanted + 1) + rng.uniform(0, 20);
    const cv::Rect extent(right - reach.width, top, reach.width, reach.height);
    const cv::Rect tail_room(extent.x, extent.y, extent.width, extent.height + 16);
    // A block that sticks out of the region or meets an earlier one is dropped, not moved, so a
    // region can end with fewer blocks than wanted, or with none.
    if ((tail_room & inner) != tail_room) continue;
    if (std::any_of(taken.begin(), taken.end(),
                    [&](const cv::Rect& r) { return (r & tail_room).area() > 0; }))
      continue;
    taken.push_back(tail_room);
    LayoutBlock block;
    block.role = role;
    draw_block(page, role, text, extent, rng, block);
    blocks.push_back(std::move(block));
  }
}

// Panels in reading order (right to left), by layout.
std::vector<Region> panels_of(LayoutKind kind, cv::Size size, cv::RNG& rng) {
  std::vector<Region> regions;
  const int w = size.width;
  const int h = size.height;
  const int gutter = rng.uniform(20, 41);
  switch (kind) {
    case LayoutKind::grid: {
      int y = kMargin;
      const int row_h = (h - 2 * kMargin - 2 * gutter) / 3;
      for (int row = 0; row < 3; ++row) {
        // The first two rows vary by up to 60 pixels; the last ignores its height and ends at the
        // bottom margin, absorbing the difference.
        const int height = row_h + rng.uniform(-60, 61) * (row < 2 ? 1 : 0);
        const int bottom = row == 2 ? h - kMargin : y + height;
        const int split = w / 2 + rng.uniform(-120, 121);
        // The right panel goes in first because list order is reading order. Each panel gives up
        // half a gutter: a split at 600 with a gutter of 30 leaves 585 to 615 free.
        regions.push_back(region_of(quad_of(cv::Rect(split + gutter / 2, y,
                                                     w - kMargin - split - gutter / 2, bottom - y))));
        regions.push_back(region_of(
            quad_of(cv::Rect(kMargin, y, split - gutter / 2 - kMargin, bottom - y))));
        y = bottom + gutter;
      }
      break;
    }
    case LayoutKind::four_koma: {
      const int left = w / 5 + rng.uniform(-40, 41);
      const int right = w - w / 5 + rng.uniform(-40, 41);
      const int top = kMargin + 80;  // room for a title
      // Four panels share what three gutters leave: on a page 1800 high with a gutter of 30, (1800
      // - 130 - 50 - 90) / 4 = 382.
      const int panel_h = (h - top - kMargin - 3 * gutter) / 4;
      for (int i = 0; i < 4; ++i) {
        const int y = top + i * (panel_h + gutter);
        regions.push_back(region_of(quad_of(cv::Rect(left, y, right - left, panel_h))));
      }
      break;
    }
    case LayoutKind::slanted: {
      // Row boundaries and the split of each row are slanted lines.
      std::vector<std::pair<int, int>> lines = {{kMargin, kMargin}};
      for (int i = 1; i < 3; ++i) {
        const int base = kMargin + i * (h - 2 * kMargin) / 3;
        lines.emplace_back(base + rng.uniform(-70, 71), base + rng.uniform(-70, 71));
      }
      lines.emplace_back(h - kMargin, h - kMargin);
      // Interpolates between the margins: on a page 1200 wide, the line {600, 660} is at y = 630
      // when x = 600.
      const auto y_at = [&](const std::pair<int, int>& line, int x) {
        return line.first + (line.second - line.first) * (x - kMargin) / (w - 2 * kMargin);
      };
      for (int row = 0; row < 3; ++row) {
        const auto& top = lines[row];
        const auto& bottom = lines[row + 1];
        const int split_top = w / 2 + rng.uniform(-100, 101);
        const int split_bottom = split_top + rng.uniform(-80, 81);
        const int g = gutter / 2;
        const auto quad = [&](int x_top_left, int x_top_right, int x_bottom_right,
                              int x_bottom_left) {
          // Half a gutter is taken off only at boundaries between rows, so the first row's top and
          // the last row's bottom stay on the page margins.
          return Quad{cv::Point(x_top_left, y_at(top, x_top_left) + (row ? g : 0)),
                      cv::Point(x_top_right, y_at(top, x_top_right) + (row ? g : 0)),
                      cv::Point(x_bottom_right, y_at(bottom, x_bottom_right) - (row < 2 ? g : 0)),
                      cv::Point(x_bottom_left, y_at(bottom, x_bottom_left) - (row < 2 ? g : 0))};
        };
        regions.push_back(
            region_of(quad(split_top + g, w - kMargin, w - kMargin, split_bottom + g)));
        regions.push_back(region_of(quad(kMargin, split_top - g, split_bottom - g, kMargin)));
      }
      break;
    }
    case LayoutKind::splash: {
      const cv::Rect top_inset(w / 2 + rng.uniform(-60, 61), kMargin, 0, h / 4);
      regions.push_back(region_of(
          quad_of(cv::Rect(top_inset.x, kMargin, w - kMargin - top_inset.x, top_inset.height))));
      // The band keeps 40 pixels clear of both insets: on a page 1800 high it runs from 540 to
      // 1260.
      const int band_top = kMargin + h / 4 + 40;
      const int band_bottom = h - kMargin - h / 4 - 40;
      regions.push_back(
          region_of(quad_of(cv::Rect(kMargin, band_top, w - 2 * kMargin, band_bottom - band_top)),
                    false));
      const int inset_w = w / 2 + rng.uniform(-60, 61) - kMargin;
      regions.push_back(
          region_of(quad_of(cv::Rect(kMargin, h - kMargin - h / 4, inset_w, h / 4))));
      break;
    }
    case LayoutKind::borderless: {
      // Rows and columns are kept 60 pixels apart here instead of by the random gutter.
      const int row_h = (h - 2 * kMargin - 2 * 60) / 3;
      for (int row = 0; row < 3; ++row) {
        const int y = kMargin + row * (row_h + 60);
        const int split = w / 2 + rng.uniform(-100, 101);
        regions.push_back(
            region_of(quad_of(cv::Rect(split + 30, y, w - kMargin - split - 30, row_h)), false));
        regions.push_back(
            region_of(quad_of(cv::Rect(kMargin, y, split - 30 - kMargin, row_h)), false));
      }
      break;
    }
  }
  return regions;
}

}  // namespace

const char* layout_name(LayoutKind kind) {
  switch (kind) {
    case LayoutKind::grid:
      return "2 x 3 grid";
    case LayoutKind::four_koma:
      return "4-koma strip";
    case LayoutKind::slanted:
      return "slanted borders";
    case LayoutKind::splash:
      return "splash with insets";
    case LayoutKind::borderless:
      return "borderless";
  }
  return "";
}

LayoutPage make_layout_page(LayoutKind kind, unsigned seed, cv::Size size) {
  cv::RNG rng(seed);
  LayoutPage page;
  page.image = cv::Mat(size, CV_8UC3, kWhite);
  const std::vector<Region> regions = panels_of(kind, size, rng);
  if (kind == LayoutKind::splash) {
    // The splash's art fills the page; the insets are drawn over it.
    page.image.setTo(cv::Scalar(225, 225, 225));
    for (int x = -size.height; x < size.width; x += 9)
      cv::line(page.image, {x, 0}, {x + size.height, size.height}, cv::Scalar(150, 150, 150), 1);
  }
  // All panels are finished before any text is placed, so no panel's fill or art can cover a
  // block. Filling in panel order also puts the blocks in reading order.
  for (const Region& region : regions) {
    if (region.bordered) draw_border(page.image, region);
    draw_art(page.image, region, rng, region.bordered ? 3 : 2);
  }
  for (const Region& region : regions) fill_region(page.image, region, rng, page.blocks);
  return page;
}

LayoutPage mirrored(const LayoutPage& page) {
  LayoutPage flipped;
  cv::flip(page.image, flipped.image, 1);
  const int w = page.image.cols;
  const auto flip_rect = [w](const cv::Rect& r) {
    // The old right edge becomes the new left one: on a page 1200 wide, x = 100 with a width of 30
    // moves to 1070.
    return cv::Rect(w - r.br().x, r.y, r.width, r.height);
  };
  // Each block is copied, so the source page stays unchanged, and the order of blocks is kept.
  for (LayoutBlock block : page.blocks) {
    // x1 and x2 trade places as they are reflected, which keeps x1 the smaller.
    block.box = Box{w - block.box.x2, block.box.y1, w - block.box.x1, block.box.y2};
    for (auto* chars : {&block.main_chars, &block.ruby_chars})
      for (cv::Rect& r : *chars) r = flip_rect(r);
    flipped.blocks.push_back(std::move(block));
  }
  return flipped;
}

}  // namespace pw::test
