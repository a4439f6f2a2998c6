#pragma once

#include <compare>
#include <map>
#include <opencv2/core.hpp>
#include <span>
#include <string_view>

#include "typeset/font_cache.hpp"

namespace pw::typeset {

struct TextSize {
  int width = 0;
  int height = 0;
  bool operator==(const TextSize&) const = default;
};

// The measuring rule of layout, straight from FreeType (no cache): the box of
// the text drawn at the origin with the top-left anchor (left edge of the pen
// position, ascender line), glyphs placed by their advances without kerning.
// Width is the box's right edge: the larger of the summed advances and the
// rightmost ink. Height is its bottom edge: the lowest ink below the
// ascender line (the ascender-to-descender height for text without ink). An
// outline of `stroke_width` pixels adds that many pixels to both. The left
// and top offsets are not subtracted.
TextSize freetype_text_size(const Font& font, std::u32string_view text, int stroke_width);

// A glyph's anti-aliased coverage (CV_8UC1) and the offset of its top-left
// pixel from the character's top-left anchor.
struct GlyphBitmap {
  cv::Mat coverage;
  int left = 0;
  int top = 0;
};

// Renders a glyph: the glyph itself for outline width 0, otherwise the glyph
// grown by that many pixels (round caps and joins).
GlyphBitmap render_glyph(const Font& font, char32_t character, int outline_width);

// Glyphs rendered once for one drawing and reused for repeated characters.
// Not shared between threads.
class GlyphBitmaps {
 public:
  const GlyphBitmap& get(const Font& font, char32_t character, int outline_width);

 private:
  struct Key {
    std::uint32_t file_id;
    double size;
    char32_t character;
    int outline_width;
    auto operator<=>(const Key&) const = default;
  };
  std::map<Key, GlyphBitmap> bitmaps_;
};

// Blends coverage c into every channel, alpha included (the colour carries
// alpha 255): out = (canvas * (255 - c) + colour * c) / 255, rounded. Parts
// outside the canvas are cut off.
void blend_glyph(cv::Mat& canvas, const GlyphBitmap& glyph, int x, int y, const cv::Vec4b& colour);

// Draws one character on a CV_8UC4 (blue, green, red, alpha) canvas with its
// top-left anchor at (x, y): for each width in `outline_widths` the grown
// glyph in `outline_colour`, then the glyph itself in `colour`. Rendered
// glyphs come from `reuse` when given.
void draw_character(cv::Mat& canvas, const Font& font, char32_t character, int x, int y,
                    const cv::Vec4b& colour, const cv::Vec4b& outline_colour,
                    std::span<const int> outline_widths, GlyphBitmaps* reuse = nullptr);

}  // namespace pw::typeset
