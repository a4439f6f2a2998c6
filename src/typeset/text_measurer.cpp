#include "typeset/text_measurer.hpp"

#include <algorithm>
#include <map>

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
  for (const auto& line : lines) {
    key.lines += line;
    key.lines += U'\n';
  }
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
  FontCache& cache = shaper_->font_cache();
  const auto text_face = cache.load_face(shaper_->font(FontChain::TEXT_SLOT, size));
  const int text_ascender = text_face->ascender();
  std::vector<ShapedLine> shaped;
  for (const auto& text : lines)
    shaped.push_back(shaper_->shape_line(text, size, stroke_width, orientation));

  LineMetrics metrics;
  if (orientation == Orientation::vertical) {
    // Columns as wide as the tallest em box of the fonts used.
    metrics.height = text_ascender - text_face->descender();
    for (const auto& line : shaped)
      for (int slot : shaper_->fonts_used(line)) {
        const auto face = cache.load_face(shaper_->font(slot, size));
        metrics.height = std::max(metrics.height, face->ascender() - face->descender());
      }
    metrics.height += stroke_width;
    return metrics;
  }

  // The text font's rule: the lowest ink of the alphabet below its ascender
  // line (its full height for a font without those letters).
  int bottom = text_ascender - text_face->descender();
  {
    const auto lock = text_face->lock();
    bool inked = false;
    int lowest = 0;
    for (char32_t c : ALPHABET) {
      const GlyphBox& box = text_face->glyph_box(FT_Get_Char_Index(text_face->face(), c));
      if (box.empty) continue;
      const int below = text_ascender - static_cast<int>(box.y_min >> 6);
      lowest = inked ? std::max(lowest, below) : below;
      inked = true;
    }
    if (inked) bottom = lowest;
  }
  // Letters of other fonts: the line reaches as high and as low as their ink.
  int ink_top = text_ascender;
  int ink_bottom = 0;  // below the baseline
  std::map<int, std::shared_ptr<FontFace>> faces;
  for (const auto& line : shaped) {
    for (const Unit* unit : line.units) {
      if (unit->blank || unit->symbol || unit->slot == FontChain::TEXT_SLOT) continue;
      auto& face = faces[unit->slot];
      if (!face) face = cache.load_face(shaper_->font(unit->slot, size));
      const auto lock = face->lock();
      for (const ShapedGlyph& glyph : unit->glyphs) {
        const GlyphBox& box = face->glyph_box(glyph.glyph);
        if (box.empty) continue;
        ink_top = std::max(ink_top, static_cast<int>((box.y_max + glyph.y + 63) >> 6));
        ink_bottom = std::max(ink_bottom, -static_cast<int>((box.y_min + glyph.y) >> 6));
      }
    }
  }
  metrics.ascent = ink_top;
  metrics.height = std::max(ink_top - text_ascender + bottom, ink_top + ink_bottom) + stroke_width;
  return metrics;
}

}  // namespace pw::typeset
