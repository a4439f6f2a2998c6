#pragma once

#include <compare>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <span>

#include "typeset/font_cache.hpp"

namespace pw::typeset {

// A glyph's anti-aliased coverage (CV_8UC1) and the offset of its top-left
// pixel from the glyph's origin (on the baseline), y down.
struct GlyphBitmap {
  cv::Mat coverage;
  int left = 0;
  int top = 0;
};

// Renders a glyph of a face: the glyph itself for outline width 0, otherwise
// the glyph grown by that many pixels (round caps and joins). `rotated`
// turns it a quarter turn clockwise about its origin (sideways text in a
// vertical column). Takes the face's lock.
GlyphBitmap render_glyph(FontFace& face, std::uint32_t glyph, int outline_width,
                         bool rotated = false);

// Glyphs rendered once for one drawing and reused for repeated glyphs. Holds
// the faces it rendered from. Not shared between threads.
class GlyphBitmaps {
 public:
  const GlyphBitmap& get(const std::shared_ptr<FontFace>& face, std::uint32_t glyph,
                         int outline_width, bool rotated = false);

 private:
  struct Key {
    const FontFace* face;
    std::uint32_t glyph;
    int outline_width;
    bool rotated;
    auto operator<=>(const Key&) const = default;
  };
  std::map<Key, GlyphBitmap> bitmaps_;
  std::map<const FontFace*, std::shared_ptr<FontFace>> faces_;
};

// Blends coverage c into every channel, alpha included (the colour carries
// alpha 255): out = (canvas * (255 - c) + colour * c) / 255, rounded. The
// glyph's origin is at (x, y); parts outside the canvas are cut off.
void blend_glyph(cv::Mat& canvas, const GlyphBitmap& glyph, int x, int y, const cv::Vec4b& colour);

// Draws one character of a font on a CV_8UC4 (blue, green, red, alpha)
// canvas with its top-left anchor (left edge of the pen position, ascender
// line) at (x, y): for each width in `outline_widths` the grown glyph in
// `outline_colour`, then the glyph itself in `colour`.
void draw_character(cv::Mat& canvas, FontCache& fonts, const Font& font, char32_t character, int x,
                    int y, const cv::Vec4b& colour, const cv::Vec4b& outline_colour,
                    std::span<const int> outline_widths);

}  // namespace pw::typeset
