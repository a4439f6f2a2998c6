/*
 * Fits a bubble's words to a box and draws them as a BGRA image on a transparent ground. Words are
 * first turned into a FittedText, which holds the fonts, the lines and the measured piece widths;
 * draw_textbox then sizes the canvas from it and places each line or column. draw_line runs once
 * per line for the fill, and before that once for the outline when there is a stroke. It shapes
 * the line again but moves its pen by the widths the layout measured, so the drawing keeps the
 * extents the fit was made with.
 */
#include <map>
#include <numeric>

#include "core/utf32.hpp"
#include "page_common/box.hpp"
#include "typeset/glyph_raster.hpp"
#include "typeset/text_box_generator.hpp"

namespace pw::typeset {

namespace {

// Settings hold red first, while the canvas holds blue first. Values out of range are clamped, so
// 300 becomes 255 and -5 becomes 0.
cv::Vec4b bgra(const std::array<int, 3>& rgb) {
  return cv::Vec4b(cv::saturate_cast<uchar>(rgb[2]), cv::saturate_cast<uchar>(rgb[1]),
                   cv::saturate_cast<uchar>(rgb[0]), 255);
}

}  // namespace

cv::Mat TextBoxGenerator::create_bubble_img(const std::vector<std::string>& words,
                                            std::pair<int, int> box_size) const {
  return create_fitted_bubble(words, box_size).image;
}

FittedText TextBoxGenerator::fit_bubble(const std::vector<std::string>& words,
                                        std::pair<int, int> box_size) const {
  std::vector<std::string> kept = clean_words(words);
  // Without any word the block would have no lines and a height of 0; a single blank gives the
  // layout something to measure.
  if (kept.empty()) kept = {" "};
  return compute_best_fit_fontsize(to_u32(kept), bubble_target(box_size));
}

FittedBubble TextBoxGenerator::create_fitted_bubble(const std::vector<std::string>& words,
                                                    std::pair<int, int> box_size) const {
  // The image, font size and orientation must all come from this one fit, so that they describe
  // the same layout.
  const FittedText fitted = fit_bubble(words, box_size);
  return {draw_textbox(fitted), fitted.fonts.font_size(), fitted.block.orientation};
}

cv::Size TextBoxGenerator::bubble_size(const std::vector<std::string>& words,
                                       std::pair<int, int> box_size) const {
  // Runs the same fit as create_fitted_bubble and the same canvas_size as draw_textbox, so the
  // size equals that of the drawn image without drawing it.
  return canvas_size(fit_bubble(words, box_size).block);
}

cv::Size TextBoxGenerator::canvas_size(const TextBlock& block) const {
  const auto& [top, left, bottom, right] = settings_.margins;
  // Columns run down: the block's inline extent is then its height.
  return block.orientation == Orientation::vertical
             ? cv::Size(left + block.height + right, top + block.width + bottom)
             : cv::Size(left + block.width + right, top + block.height + bottom);
}

std::pair<double, double> TextBoxGenerator::bubble_target(std::pair<int, int> box_size) const {
  const std::pair<double, double> target{box_size.first * settings_.width_scale,
                                         box_size.second * settings_.height_scale};
  // A target whose longer side is under the minimum is enlarged until that side reaches it, with
  // its shape kept. With a minimum of 100, a 40 by 80 target has ratio 0.5 and becomes 50 by 100;
  // 80 by 40 becomes 100 by 50.
  const double min_side = settings_.min_bubble_size;
  if (std::max(target.first, target.second) >= min_side) return target;
  const double ratio = compute_aspect_ratio(target);
  return ratio <= 1 ? std::pair{min_side * ratio, min_side} : std::pair{min_side, min_side / ratio};
}

cv::Mat TextBoxGenerator::generate_textbox(const std::vector<std::u32string>& words,
                                           std::pair<double, double> target) const {
  // Unlike fit_bubble, this path takes the target as given, without scaling or a minimum, and puts
  // no blank in place of missing words.
  std::vector<std::u32string> kept;
  for (const auto& word : words)
    if (!word.empty()) kept.push_back(word);
  return draw_textbox(compute_best_fit_fontsize(kept, target));
}

// Where one line goes: its text, pieces and, for horizontal lines, the
// left end of the line and its top; for columns, the column's centre line
// and its top.
struct TextBoxGenerator::LinePlacement {
  // The view and the two pointers borrow from the block being drawn, so a placement must not
  // outlive the FittedText given to draw_textbox.
  std::u32string_view line;
  const std::vector<int>* pieces;
  const TextBlock* block;
  double size;
  int x;
  int y;
  int symbol_raise;
  cv::Vec4b text_colour;
  cv::Vec4b stroke_colour;
};

cv::Mat TextBoxGenerator::draw_textbox(const FittedText& fitted) const {
  const TextBlock& block = fitted.block;
  const auto& [top, left, bottom, right] = settings_.margins;
  const bool vertical = block.orientation == Orientation::vertical;
  // For columns the block's height is the extent across all of them, and so their total width on
  // the canvas.
  const int block_extent = block.height;
  cv::Mat canvas(canvas_size(block), CV_8UC4, cv::Scalar::all(0));

  const int line_step = block.line_step;
  LinePlacement place{};
  place.block = &block;
  place.size = fitted.fonts.font_size();
  place.symbol_raise = line_step / 4;
  place.text_colour = bgra(settings_.text_color);
  place.stroke_colour = bgra(settings_.stroke_color);
  // Shared by all lines and both passes. drawing_shaper throws here for a generator that can only
  // measure, even when the block has no lines.
  GlyphBitmaps glyphs(&drawing_shaper().glyph_cache());
  for (std::size_t i = 0; i < block.lines.size(); ++i) {
    const auto& pieces = block.piece_widths[i];
    place.line = block.lines[i];
    place.pieces = &pieces;
    // With a left margin of 10, a step of 30 and three columns (extent 90), the centre lines fall
    // at 85, 55 and 25.
    if (vertical) {
      // Columns from the right edge leftwards, each from the top.
      place.x = left + block_extent - line_step * static_cast<int>(i + 1) + line_step / 2;
      place.y = top;
    } else {
      // The block's width is the largest of these sums, so the offsets below are never negative: a
      // 150 wide line in a 200 wide block moves 25 when centred and 50 when set right.
      const int line_width = std::accumulate(pieces.begin(), pieces.end(), 0);
      place.y = top + line_step * static_cast<int>(i);
      place.x = left;
      if (settings_.h_alignment == HAlignment::center) place.x += (block.width - line_width) / 2;
      if (settings_.h_alignment == HAlignment::right) place.x += block.width - line_width;
    }
    // The outline goes first, so that the line's fill lies on top of it.
    if (settings_.stroke_width > 0) draw_line(place, canvas, true, glyphs);
    draw_line(place, canvas, false, glyphs);
  }
  return canvas;
}

void TextBoxGenerator::draw_line(const LinePlacement& place, cv::Mat& canvas, bool stroke_pass,
                                 GlyphBitmaps& glyphs) const {
  const TextShaper& shaper = drawing_shaper();
  const bool vertical = place.block->orientation == Orientation::vertical;
  // Size, stroke width and orientation must be those of the measurement, because unit k is
  // advanced by piece k below.
  const ShapedLine shaped =
      shaper.shape_line(place.line, place.size, settings_.stroke_width, place.block->orientation);
  const std::vector<int>& pieces = *place.pieces;

  // With a stroke width of 3, the series is 1, 2, 3 and the single pass is just 3.
  std::vector<int> series(std::max(0, settings_.stroke_width));
  std::iota(series.begin(), series.end(), 1);
  const int single[] = {settings_.stroke_width};
  // Glyph positions are in 64ths of a pixel; adding 32 before the shift rounds to the nearest one:
  // 100 gives 2, 95 gives 1.
  const auto px = [](std::int32_t value) { return static_cast<int>((value + 32) >> 6); };
  const int big_raise =
      place.size > settings_.big_font_cutoff ? static_cast<int>(place.size / 2) : 0;

  // Faces are loaded on first use and kept for the line, so a slot that no drawn unit needs is not
  // loaded.
  std::map<int, std::shared_ptr<FontFace>> faces;
  const auto face_of = [&](int slot) -> std::shared_ptr<FontFace>& {
    auto& face = faces[slot];
    if (!face) face = shaper.font_cache().load_face(shaper.font(slot, place.size));
    return face;
  };
  const auto text_ascender = [&] { return face_of(FontChain::TEXT_SLOT)->ascender(); };
  int pen = vertical ? place.y : place.x;
  for (std::size_t k = 0; k < shaped.units.size(); ++k) {
    const Unit& unit = *shaped.units[k];
    if (!unit.blank) {
      const auto face = face_of(unit.slot);
      const int raise = (unit.symbol && !vertical ? place.symbol_raise : 0) + big_raise;
      const bool several = settings_.force_multiple_strokes || unit.many_strokes;
      const std::span<const int> widths = !stroke_pass ? std::span<const int>()
                                          : several    ? std::span<const int>(series)
                                                       : std::span<const int>(single);
      for (const ShapedGlyph& glyph : unit.glyphs) {
        int x = 0, y = 0;
        if (!vertical) {
          // Symbols hang from the line's top by their own font's ascender,
          // as they always have; every other font shares the baseline.
          const int baseline =
              unit.symbol ? place.y + place.block->ascent - text_ascender() + face->ascender()
                          : place.y + place.block->ascent;
          x = pen + px(glyph.x);
          y = baseline - px(glyph.y) - raise;
        } else if (unit.rotated) {
          // A sideways run: its em box centred on the column, reading down.
          const int baseline = place.x - (face->ascender() + face->descender()) / 2;
          // With an ascender of 20 and a descender of -6 the baseline lies 7 left of the centre
          // line, so the em box reaches 13 to either side.
          x = baseline + px(glyph.y);
          y = pen + px(glyph.x) - raise;
        } else {
          x = place.x + px(glyph.x);
          y = pen - px(glyph.y) - raise;
        }
        // The outline pass draws the grown glyphs and the glyph itself in
        // the stroke colour; the fill pass the glyph in the text colour.
        for (int width : widths)
          if (width > 0)
            blend_glyph(canvas, glyphs.get(face, glyph.glyph, width, unit.rotated), x, y,
                        place.stroke_colour);
        blend_glyph(canvas, glyphs.get(face, glyph.glyph, 0, unit.rotated), x, y,
                    stroke_pass ? place.stroke_colour : place.text_colour);
      }
    }
    // Blanks draw nothing but still move the pen. A unit without a measured piece leaves it in
    // place.
    if (k < pieces.size()) pen += pieces[k];
  }
}

}  // namespace pw::typeset
