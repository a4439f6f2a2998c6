#include <numeric>

#include "pipeline/box.hpp"
#include "typeset/glyph_raster.hpp"
#include "typeset/text_box_generator.hpp"
#include "core/utf32.hpp"

namespace pw::typeset {

namespace {

cv::Vec4b bgra(const std::array<int, 3>& rgb) {
  return cv::Vec4b(cv::saturate_cast<uchar>(rgb[2]), cv::saturate_cast<uchar>(rgb[1]),
                   cv::saturate_cast<uchar>(rgb[0]), 255);
}

}  // namespace

cv::Mat TextBoxGenerator::create_bubble_img(const std::vector<std::string>& words,
                                            std::pair<int, int> box_size) const {
  std::vector<std::string> kept = clean_words(words);
  if (kept.empty()) kept = {" "};
  return generate_textbox(to_u32(kept), bubble_target(box_size));
}

std::pair<double, double> TextBoxGenerator::bubble_target(std::pair<int, int> box_size) const {
  const std::pair<double, double> target{box_size.first * settings_.w_mult,
                                         box_size.second * settings_.h_mult};
  const double min_side = settings_.min_bubble_size;
  if (std::max(target.first, target.second) >= min_side) return target;
  const double ratio = compute_aspect_ratio(target);
  return ratio <= 1 ? std::pair{min_side * ratio, min_side} : std::pair{min_side, min_side / ratio};
}

cv::Mat TextBoxGenerator::generate_textbox(const std::vector<std::u32string>& words,
                                           std::pair<double, double> target) const {
  std::vector<std::u32string> kept;
  for (const auto& word : words)
    if (!word.empty()) kept.push_back(word);
  return draw_textbox(compute_best_fit_fontsize(kept, target));
}

cv::Mat TextBoxGenerator::draw_textbox(const FittedText& fitted) const {
  const TextBlock& block = fitted.block;
  const auto& [top, left, bottom, right] = settings_.margins;
  cv::Mat canvas(top + block.height + bottom, left + block.width + right, CV_8UC4,
                 cv::Scalar::all(0));

  const int line_step = get_line_h(fitted.fonts);
  const int symbol_raise = line_step / 4;
  const cv::Vec4b text_colour = bgra(settings_.text_color);
  const cv::Vec4b stroke_colour = bgra(settings_.stroke_color);
  GlyphBitmaps glyphs;  // a text repeats its letters: render each once
  for (std::size_t i = 0; i < block.lines.size(); ++i) {
    const auto& pieces = block.piece_widths[i];
    const int line_width = std::accumulate(pieces.begin(), pieces.end(), 0);
    const int y = top + line_step * static_cast<int>(i);
    int x = left;
    if (settings_.h_alignment == HAlignment::center) x += (block.width - line_width) / 2;
    if (settings_.h_alignment == HAlignment::right) x += block.width - line_width;
    if (settings_.stroke_width > 0)
      draw_line_on_image(block.lines[i], canvas, x, y, fitted.fonts, text_colour, stroke_colour,
                         pieces, symbol_raise, true, &glyphs);
    draw_line_on_image(block.lines[i], canvas, x, y, fitted.fonts, text_colour, stroke_colour,
                       pieces, symbol_raise, false, &glyphs);
  }
  return canvas;
}

void TextBoxGenerator::draw_line_on_image(std::u32string_view line, cv::Mat& canvas, int x, int y,
                                          const FontManager& fonts, const cv::Vec4b& text_colour,
                                          const cv::Vec4b& stroke_colour,
                                          const std::vector<int>& piece_widths, int symbol_raise,
                                          bool stroke_pass, GlyphBitmaps* glyphs) const {
  std::vector<int> series(std::max(0, settings_.stroke_width));
  std::iota(series.begin(), series.end(), 1);
  const int single[] = {settings_.stroke_width};

  int pen_x = x;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char32_t character = line[k];
    if (character != U' ') {
      const bool symbol = is_in(character, SYMBOLS);
      const Font& font = symbol ? fonts.symbol_font() : fonts.character_font();
      int raise = symbol ? symbol_raise : 0;
      if (font.size() > settings_.big_font_cutoff) raise += static_cast<int>(font.size() / 2);
      if (stroke_pass) {
        const bool several = settings_.force_multiple_strokes || is_in(character, CHARS_WITH_DOTS);
        draw_character(canvas, font, character, pen_x, y - raise, stroke_colour, stroke_colour,
                       several ? std::span<const int>(series) : std::span<const int>(single),
                       glyphs);
      } else {
        draw_character(canvas, font, character, pen_x, y - raise, text_colour, stroke_colour, {},
                       glyphs);
      }
    }
    if (k < piece_widths.size()) pen_x += piece_widths[k];
  }
}

}  // namespace pw::typeset
