#pragma once

#include <compare>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <span>

#include "typeset/font_cache.hpp"
#include "typeset/lru_cache.hpp"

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

// A rendered glyph by face, glyph, outline width and turn.
struct GlyphKey {
  std::uint64_t face;  // FontFace::id()
  std::uint32_t glyph;
  int outline_width;
  bool rotated;
  auto operator<=>(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& key) const {
    return std::hash<std::uint64_t>()(key.face * 0x9e3779b97f4a7c15ULL ^ key.glyph) ^
           static_cast<std::size_t>(key.outline_width * 2 + (key.rotated ? 1 : 0)) << 40;
  }
};

// Rendered glyphs shared by the drawings of one generator, at most
// `capacity` of them, the least recently used dropped first. Outlines of
// complex glyphs (ideographs, drawn with a series of widths) cost far more
// than blending them, and the bubbles of a page repeat sizes and glyphs.
using GlyphCache = LruCache<GlyphKey, GlyphBitmap, GlyphKeyHash>;
inline constexpr std::size_t GLYPH_CACHE_CAPACITY = 8192;

// Glyphs for one drawing: rendered once, or found in the shared cache when
// given, and reused for repeated glyphs. Not shared between threads.
class GlyphBitmaps {
 public:
  explicit GlyphBitmaps(GlyphCache* shared = nullptr) : shared_(shared) {}
  const GlyphBitmap& get(const std::shared_ptr<FontFace>& face, std::uint32_t glyph,
                         int outline_width, bool rotated = false);

 private:
  GlyphCache* shared_;
  std::map<GlyphKey, std::shared_ptr<const GlyphBitmap>> bitmaps_;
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
