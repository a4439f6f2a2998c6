/*
 * Draws text with real fonts and reports where the ink landed, so that a test knows what a page
 * says and where. A Pen loads one font at one size; text blocks are drawn with it on white
 * canvases, and make_bubble_page pastes such blocks into ellipses on a grey page. Ink boxes start
 * out relative to a block's own canvas and are shifted when the block is placed. The page layout
 * is random but fixed by the seed.
 */
#include "support/bubble_pages.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "core/utf32.hpp"
#include "typeset/glyph_raster.hpp"

namespace pw::test {

const char* const kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const char* const kComicFont = "/usr/share/fonts/opentype/comic-neue/ComicNeue-Regular.otf";

namespace {

using typeset::Font;

// Glyphs of one font at one size, by character.
class Pen {
 public:
  explicit Pen(const Font& font) : face_(cache_.load_face(font)), size_(font.size()) {}

  typeset::GlyphBitmap glyph(char32_t ch) { return typeset::render_glyph(*face_, id(ch), 0); }
  int advance(char32_t ch) {
    // id() takes the face's lock itself, so it is called before the lock is taken here.
    const std::uint32_t glyph = id(ch);
    auto lock = face_->lock();
    // Advances are in 64ths of a pixel; the shift drops the fraction, so 850 becomes 13.
    return static_cast<int>(face_->advance(glyph) >> 6);
  }
  // Sums the same whole-pixel advances by which draw_text_block moves its pen, so the measured and
  // drawn widths agree.
  int width(const std::u32string& text) {
    int width = 0;
    for (char32_t ch : text) width += advance(ch);
    return width;
  }
  int ascender() const { return face_->ascender(); }
  double size() const { return size_; }

 private:
  std::uint32_t id(char32_t ch) {
    auto lock = face_->lock();
    // FreeType returns 0 for a character the font lacks, which selects the font's
    // missing-character glyph.
    return FT_Get_Char_Index(face_->face(), ch);
  }

  // Must stay above face_, which the constructor loads through it.
  typeset::FontCache cache_;
  std::shared_ptr<typeset::FontFace> face_;
  double size_;
};

// Fills each line greedily. With per_line 10, "Good morning!" gives 4 + 1 + 8 = 13 and so breaks
// into two lines. A word longer than per_line is not split but gets a line to itself; an empty
// text gives no lines.
std::vector<std::u32string> wrap_words(const std::u32string& text, int per_line) {
  std::vector<std::u32string> lines;
  std::u32string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(U' ', at);
    if (end == std::u32string::npos) end = text.size();
    const std::u32string word = text.substr(at, end - at);
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > per_line) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? U"" : U" ") + word;
    at = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Blends one glyph black into a white BGR canvas at pen (x, y) = top-left
// anchor; returns the ink rectangle.
cv::Rect put_glyph(cv::Mat& canvas, const typeset::GlyphBitmap& glyph, int x, int y) {
  const cv::Rect at(x + glyph.left, y + glyph.top, glyph.coverage.cols, glyph.coverage.rows);
  const cv::Rect clipped = at & cv::Rect(0, 0, canvas.cols, canvas.rows);
  for (int r = clipped.y; r < clipped.y + clipped.height; ++r)
    for (int c = clipped.x; c < clipped.x + clipped.width; ++c) {
      // Indexed from the unclipped rectangle, so a glyph cut off at the left or top edge still
      // reads its own matching part.
      const int cover = glyph.coverage.at<std::uint8_t>(r - at.y, c - at.x);
      auto& pixel = canvas.at<cv::Vec3b>(r, c);
      // Scales the pixel by the uncovered share: 238 under a cover of 128 becomes 238 * 127 / 255
      // = 118. Full cover gives black, and overlapping glyphs can only darken.
      for (int k = 0; k < 3; ++k)
        pixel[k] = static_cast<std::uint8_t>(pixel[k] * (255 - cover) / 255);
    }
  return glyph.coverage.empty() ? cv::Rect() : clipped;
}

// Counts grey values up to 200 as ink, so the faintest edge pixels are left out; a canvas without
// ink gives an empty rectangle.
cv::Rect ink_of(const cv::Mat& canvas) {
  cv::Mat grey, dark;
  cv::cvtColor(canvas, grey, cv::COLOR_BGR2GRAY);
  cv::threshold(grey, dark, 200, 255, cv::THRESH_BINARY_INV);
  return cv::boundingRect(dark);
}

std::vector<cv::Rect> draw_column(cv::Mat& canvas, const std::u32string& text, Pen& pen,
                                  cv::Point top_left) {
  const int size = static_cast<int>(pen.size());
  std::vector<cv::Rect> inks;
  for (std::size_t r = 0; r < text.size(); ++r) {
    const auto glyph = pen.glyph(text[r]);
    // The ink centred in its square cell.
    const int x = top_left.x + (size - glyph.coverage.cols) / 2 - glyph.left;
    // Taking off left and top cancels what put_glyph adds. With size 24, a glyph 10 rows high in
    // cell 2 starts 2 * 24 + 7 = 55 pixels below top_left.
    const int y =
        top_left.y + static_cast<int>(r) * size + (size - glyph.coverage.rows) / 2 - glyph.top;
    // Blanks add an empty rectangle, so the index in the result stays that of the character.
    inks.push_back(put_glyph(canvas, glyph, x, y));
  }
  return inks;
}

}  // namespace

std::vector<cv::Rect> draw_column(cv::Mat& canvas, const std::u32string& text,
                                  const std::string& font_path, int size, cv::Point top_left) {
  Pen pen(Font(font_path, size));
  return draw_column(canvas, text, pen, top_left);
}

DrawnText draw_text_block(const std::string& text, const std::string& font_path, int size,
                          bool vertical, int per_line) {
  Pen pen(Font(font_path, size));
  const std::u32string chars = to_u32(text);
  const int margin = size;
  DrawnText drawn;
  if (vertical) {
    std::vector<std::u32string> columns;
    // per_line is the step here and must be positive, or the loop never ends. Ten characters at 4
    // give columns of 4, 4 and 2.
    for (std::size_t at = 0; at < chars.size(); at += per_line)
      columns.push_back(chars.substr(at, per_line));
    const int pitch = size * 3 / 2;  // column spacing
    const int rows = static_cast<int>(std::min<std::size_t>(chars.size(), per_line));
    drawn.image =
        cv::Mat(2 * margin + rows * size, 2 * margin + static_cast<int>(columns.size()) * pitch,
                CV_8UC3, cv::Scalar(255, 255, 255));
    // Columns run from right to left. With size 24 and two columns, the pitch is 36 and the image
    // 120 wide, so the first column starts at 120 - 24 - 36 + 6 = 66 and the second at 30.
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const int x0 =
          drawn.image.cols - margin - static_cast<int>(c + 1) * pitch + (pitch - size) / 2;
      draw_column(drawn.image, columns[c], pen, {x0, margin});
    }
  } else {
    const std::vector<std::u32string> lines = wrap_words(chars, per_line);
    const int pitch = size * 5 / 4;
    // The widest line sets the canvas width and is what the other lines are centred against.
    int widest = 0;
    for (const auto& line : lines) widest = std::max(widest, pen.width(line));
    drawn.image = cv::Mat(2 * margin + static_cast<int>(lines.size()) * pitch, 2 * margin + widest,
                          CV_8UC3, cv::Scalar(255, 255, 255));
    for (std::size_t l = 0; l < lines.size(); ++l) {
      int x = margin + (widest - pen.width(lines[l])) / 2;
      const int baseline = margin + static_cast<int>(l) * pitch + pen.ascender();
      for (char32_t ch : lines[l]) {
        put_glyph(drawn.image, pen.glyph(ch), x, baseline);
        x += pen.advance(ch);
      }
    }
  }
  // Measured on the finished canvas, so both layouts report ink by the same threshold.
  drawn.ink = ink_of(drawn.image);
  return drawn;
}

BubblePage make_bubble_page(cv::Size size, const std::vector<PageBlock>& blocks, unsigned seed) {
  // All positions come from this one generator in sequence; adding, dropping or reordering a draw
  // changes the pages that existing seeds give.
  cv::RNG rng(seed);
  BubblePage page;
  page.image = cv::Mat(size, CV_8UC3, cv::Scalar(238, 238, 238));
  // Panel borders and some hatching, so that the page is not blank around the bubbles.
  for (int i = 0; i < 4; ++i) {
    const int y = rng.uniform(0, size.height);
    cv::line(page.image, {0, y}, {size.width, y + rng.uniform(-40, 40)}, cv::Scalar(20, 20, 20), 4);
  }
  for (int i = 0; i < 6; ++i) {
    // One draw per statement: the order of a call's arguments is up to the
    // compiler, and each compiler must make the same page. The vertical
    // coordinate is drawn first, as the pages were made so far.
    const int ay = rng.uniform(0, size.height);
    const cv::Point a(rng.uniform(0, size.width), ay);
    // Twelve parallel strokes 7 pixels apart, each going 40 right and 80 down; what falls off the
    // page is clipped.
    for (int k = 0; k < 12; ++k)
      cv::line(page.image, a + cv::Point(k * 7, 0), a + cv::Point(k * 7 + 40, 80),
               cv::Scalar(90, 90, 90), 1);
  }
  std::vector<cv::Rect> taken;
  for (const PageBlock& block : blocks) {
    const DrawnText drawn =
        draw_text_block(block.text, block.font, block.size, block.vertical, block.per_line);
    // Half as large again, so the text's corners stay inside the ellipse. A 120 x 100 image gets
    // half axes of 87 and 72, and its corner at (60, 50) gives 0.48 + 0.48, which is below 1.
    const cv::Size bubble(drawn.image.cols * 3 / 2, drawn.image.rows * 3 / 2);
    // Also keeps the upper bounds of the random positions below above zero.
    if (bubble.width >= size.width || bubble.height >= size.height) continue;
    // After 200 failed tries the block is dropped, so page.blocks can be shorter than the input
    // and must not be matched to it by index.
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int y = rng.uniform(0, size.height - bubble.height);
      const cv::Rect place(rng.uniform(0, size.width - bubble.width), y, bubble.width,
                           bubble.height);
      // Compares the full rectangles, not the ellipses; places that merely touch share no area and
      // are allowed.
      const bool free = std::none_of(taken.begin(), taken.end(),
                                     [&](const cv::Rect& r) { return (r & place).area() > 0; });
      if (!free) continue;
      taken.push_back(place);
      const cv::Point centre(place.x + place.width / 2, place.y + place.height / 2);
      // The 3 pixels taken off leave room for the outline within the reserved place.
      const cv::Size axes(place.width / 2 - 3, place.height / 2 - 3);
      // Filled first, to cover the panel lines, and outlined afterwards so that the fill does not
      // eat into the border.
      cv::ellipse(page.image, centre, axes, 0, 0, 360, cv::Scalar(255, 255, 255), cv::FILLED);
      cv::ellipse(page.image, centre, axes, 0, 0, 360, cv::Scalar(0, 0, 0), 3);
      const cv::Point corner(centre.x - drawn.image.cols / 2, centre.y - drawn.image.rows / 2);
      drawn.image.copyTo(page.image(cv::Rect(corner, drawn.image.size())));
      // Adding corner moves the ink box from the block's canvas to page pixels.
      page.blocks.push_back({drawn.ink + corner, block.text});
      break;
    }
  }
  return page;
}

const std::vector<std::string>& japanese_lines() {
  static const std::vector<std::string> lines = {
      "おはようございます", "今日はいい天気ですね",     "どこへ行くの",
      "早く逃げろ",         "私の名前は山田です",       "本当にありがとう",
      "それは秘密だよ",     "明日また会いましょう",     "この町には何もない",
      "お腹がすいた",       "彼女はまだ来ていない",     "どうして泣いているの",
      "約束を守るよ",       "静かにしてください",       "先生が呼んでいる",
      "もう一度だけ信じて", "海が見える部屋に住みたい", "そんなこと知らないよ",
      "電車に乗り遅れた",   "君の声が聞こえる",         "大丈夫だから心配しないで",
      "今夜は月がきれいだ", "忘れ物はありませんか",     "負けるわけにはいかない",
  };
  return lines;
}

const std::vector<std::string>& english_lines() {
  static const std::vector<std::string> lines = {
      "Good morning!",
      "Where are you going?",
      "Run, we have to get out of here now!",
      "My name is Sarah and I live next door.",
      "Thank you so much for waiting.",
      "That is a secret.",
      "See you again tomorrow at the station.",
      "There is nothing left in this town.",
      "I am so hungry I could eat a horse.",
      "She has not come back yet.",
      "Why are you crying?",
      "I promise I will keep my word.",
      "Please be quiet, the baby is sleeping.",
      "The teacher is calling for you.",
      "Believe in me just one more time.",
      "I never knew about any of that.",
      "We missed the last train home.",
      "I can hear your voice.",
      "Don't worry, everything will be fine.",
      "The moon is beautiful tonight.",
      "Did you forget something?",
      "I cannot afford to lose this fight.",
  };
  return lines;
}

// Keeps a single row of the table, where row[j] is the distance from the part of x read so far to
// the first j characters of y. For "at" and "a" the row goes from [0, 1] to [1, 0] to [2, 1], so
// the distance is 1.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  const std::u32string x = to_u32(a), y = to_u32(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      // Saved before it is overwritten, because the next column needs it as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

}  // namespace pw::test
