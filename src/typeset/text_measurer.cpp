/*
 * Turns lines of text into the numbers layout needs: a width for each unit, and one height and
 * baseline for the block. The base measure_block combines unit_widths and line_metrics; the
 * caching override runs it only on a miss and keeps the result in blocks_. Both measurements shape
 * through the same TextShaper, and the FontManager passed in contributes only its size, since the
 * faces come from the shaper's font chain.
 */
#include "typeset/text_measurer.hpp"

#include <algorithm>

namespace pw::typeset {

std::shared_ptr<const BlockMeasure> TextMeasurer::measure_block(
    const FontManager& fonts, const std::vector<std::u32string>& lines, int stroke_width,
    Orientation orientation) const {
  auto block = std::make_shared<BlockMeasure>();
  for (const auto& line : lines)
    block->lines.push_back(unit_widths(fonts, line, stroke_width, orientation));
  block->metrics = line_metrics(fonts, lines, stroke_width, orientation);
  return block;
}

std::size_t ShapingMeasurer::BlockKeyHash::operator()(const BlockKey& key) const {
  std::size_t h = std::hash<std::u32string>()(key.lines);
  h ^= std::hash<double>()(key.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h ^ (static_cast<std::size_t>(key.stroke_width) * 2 +
              (key.orientation == Orientation::vertical ? 1 : 0));
}

std::shared_ptr<const BlockMeasure> ShapingMeasurer::measure_block(
    const FontManager& fonts, const std::vector<std::u32string>& lines, int stroke_width,
    Orientation orientation) const {
  BlockKey key{{}, fonts.font_size(), stroke_width, orientation};
  // A line feed closes every line, so "ab", "c" and "a", "bc" get different keys, and no lines at
  // all (an empty string) differs from one empty line.
  for (const auto& line : lines) {
    key.lines += line;
    key.lines += U'\n';
  }
  // The qualified call skips virtual dispatch, which would come back here without end; unit_widths
  // and line_metrics inside it still dispatch to this class.
  return blocks_.get_or_make(
      key, [&] { return *TextMeasurer::measure_block(fonts, lines, stroke_width, orientation); });
}

std::vector<UnitWidth> ShapingMeasurer::unit_widths(const FontManager& fonts,
                                                    std::u32string_view text, int stroke_width,
                                                    Orientation orientation) const {
  const ShapedLine line = shaper_->shape_line(text, fonts.font_size(), stroke_width, orientation);
  std::vector<UnitWidth> widths;
  widths.reserve(line.units.size());
  for (const Unit* unit : line.units) widths.push_back({unit->width, unit->blank});
  return widths;
}

LineMetrics ShapingMeasurer::line_metrics(const FontManager& fonts,
                                          const std::vector<std::u32string>& lines,
                                          int stroke_width, Orientation orientation) const {
  const double size = fonts.font_size();
  std::vector<int> used;
  for (const auto& text : lines)
    for (int slot : shaper_->fonts_used(shaper_->shape_line(text, size, stroke_width, orientation)))
      if (slot != FontChain::TEXT_SLOT && std::find(used.begin(), used.end(), slot) == used.end())
        used.push_back(slot);

  FontCache& cache = shaper_->font_cache();
  const auto text_face = cache.load_face(shaper_->font(FontChain::TEXT_SLOT, size));
  const int text_ascender = text_face->ascender();
  struct Extent {
    int ascender, descender;
  };
  std::vector<Extent> others;
  for (int slot : used) {
    const auto face = cache.load_face(shaper_->font(slot, size));
    others.push_back({face->ascender(), face->descender()});
  }

  LineMetrics metrics;
  if (orientation == Orientation::vertical) {
    metrics.height = text_ascender - text_face->descender();
    for (const Extent& e : others)
      metrics.height = std::max(metrics.height, e.ascender - e.descender);
    metrics.height += stroke_width;
    return metrics;
  }

  // The text font's rule: the lowest ink of the alphabet below its ascender
  // line (its full height for a font without those letters).
  int bottom = text_ascender - text_face->descender();
  {
    // A FreeType face must not be used by two threads at once, so the lock spans the whole glyph
    // loop and ends with this block.
    const auto lock = text_face->lock();
    bool inked = false;
    int lowest = 0;
    for (char32_t c : ALPHABET) {
      const FT_UInt glyph = FT_Get_Char_Index(text_face->face(), c);
      const GlyphBox& box = text_face->glyph_box(glyph);
      if (box.empty) continue;
      // The shift rounds down to the lower pixel: with ascender 20 and y_min -200, -200 >> 6 is
      // -4, so the ink ends 24 px below the ascender line.
      lowest = inked ? std::max(lowest, text_ascender - static_cast<int>(box.y_min >> 6))
                     : text_ascender - static_cast<int>(box.y_min >> 6);
      inked = true;
    }
    if (inked) bottom = lowest;
  }
  metrics.ascent = text_ascender;
  for (const Extent& e : others) metrics.ascent = std::max(metrics.ascent, e.ascender);
  // The text font's bottom moves down by as much as the baseline did. With text ascender 20,
  // bottom 25 and another font of ascender 24 and descender -6, ascent is 24 and height 29; the
  // other font then needs 24 + 6 = 30, and a stroke width of 2 makes it 32.
  metrics.height = metrics.ascent - text_ascender + bottom;
  for (const Extent& e : others)
    metrics.height = std::max(metrics.height, metrics.ascent - e.descender);
  metrics.height += stroke_width;
  return metrics;
}

}  // namespace pw::typeset
