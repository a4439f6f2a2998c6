#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// Manga-like pages drawn with real fonts, whose drawn text is known: white
// speech bubbles on a page with panel lines and hatching.
namespace pw::test {

// Debian's Noto Sans CJK (Japanese glyph shapes, with Chinese and Korean) and
// Comic Neue.
extern const char* const kCjkFont;
extern const char* const kComicFont;

// A block of text drawn black on white, and where its ink lies.
struct DrawnText {
  cv::Mat image;  // BGR
  cv::Rect ink;
};

// Draws `text` at `size` pixels: vertical columns of at most `per_line`
// characters, read from right to left, or horizontal lines wrapped between
// words at `per_line` characters, centred.
DrawnText draw_text_block(const std::string& text, const std::string& font_path, int size,
                          bool vertical, int per_line);

// Draws `text` black, one character per square cell of `size` pixels from
// the cell at `top_left` downwards, each character's ink centred in its cell;
// returns each character's ink (empty for a blank).
std::vector<cv::Rect> draw_column(cv::Mat& canvas, const std::u32string& text,
                                  const std::string& font_path, int size, cv::Point top_left);

struct PageBlock {
  std::string text;
  bool vertical = false;
  int size = 24;
  int per_line = 8;
  std::string font;
};

// One drawn block on a page: its ink box in page pixels and its text.
struct PlacedBlock {
  cv::Rect ink;
  std::string text;
};

struct BubblePage {
  cv::Mat image;  // BGR
  std::vector<PlacedBlock> blocks;
};

// A page of `size` with one bubble per block that fits (placed at random
// without overlap; blocks that find no place are left out).
BubblePage make_bubble_page(cv::Size size, const std::vector<PageBlock>& blocks, unsigned seed);

// Sentences for generated pages.
const std::vector<std::string>& japanese_lines();
const std::vector<std::string>& english_lines();

// Levenshtein distance between two texts in code points.
std::size_t edit_distance(const std::string& a, const std::string& b);

}  // namespace pw::test
