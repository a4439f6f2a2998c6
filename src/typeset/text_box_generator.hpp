#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "typeset/text_layout.hpp"
#include "typeset/text_measurer.hpp"

namespace pw::typeset {

enum class HAlignment { left, center, right };

// Everything a generator is built from; read-only afterwards.
struct GeneratorSettings {
  std::string character_font_pth;              // resolved path of the main font
  std::optional<std::string> symbol_font_pth;  // resolved path of the symbol font, if any
  double initial_font_size = 15;               // start of the size search
  int stroke_width = 3;                        // outline, pixels; enters every measurement
  double line_separation_mod = 0.8;            // factor on the line height
  double space_size_mod = 0.7;                 // factor on the width of a blank
  int character_spacing = -3;                  // pixels added to each non-blank character
  double acceptable_aspect_ratio_difference = 0.6;
  double aspect_difference_cutoff = 1;  // pixels
  double font_size_increment = 0.1;
  int min_split_chars = 14;
  double max_width_oversize_percent = 1.0;
  std::vector<std::u32string> no_split = {U"..."};
  int loop_lim = 1000;
  double smallest_font = 1;

  std::array<int, 3> text_color = {0, 0, 0};          // R, G, B
  std::array<int, 3> stroke_color = {255, 255, 255};  // R, G, B
  HAlignment h_alignment = HAlignment::center;
  std::array<int, 4> margins = {10, 10, 10, 10};  // top, left, bottom, right
  bool force_multiple_strokes = false;
  double big_font_cutoff = 200;  // glyphs of larger sizes are raised by half the size
  int min_bubble_size = 0;       // smallest longer side of a target, pixels
  double w_mult = 1.0;
  double h_mult = 1.0;
};

// A laid-out text block: its lines, size, and every line's piece widths
// (one per character).
struct TextBlock {
  std::vector<std::u32string> lines;
  int width = 0;
  int height = 0;
  std::vector<std::vector<int>> piece_widths;
};

struct FittedText {
  FontManager fonts;
  TextBlock block;
};

// Lays out and draws the text of one bubble: line breaks and a font size
// fitted to the shape and area of a target, then the lines drawn with an
// outline on a transparent canvas. Immutable, so one generator serves many
// threads at once; faces are locked per use (see FontFace).
class TextBoxGenerator {
 public:
  explicit TextBoxGenerator(GeneratorSettings settings,
                            const TextMeasurer& measurer = freetype_measurer());

  const GeneratorSettings& settings() const { return settings_; }

  // Measuring (every measurement includes the outline width).
  TextSize get_character_wh(const Font& font, std::u32string_view text) const;
  // Piece widths of a line: a blank is trunc(width of " " * space_size_mod);
  // other characters are their width (symbols in the symbol font) plus
  // character_spacing.
  std::vector<int> get_piece_sizes(std::u32string_view line, const FontManager& fonts) const;
  int get_line_w(std::u32string_view line, const FontManager& fonts) const;
  // trunc(height of ALPHABET * line_separation_mod); the same for every line.
  int get_line_h(const FontManager& fonts) const;

  // Layout.
  bool is_word_splittable(std::u32string_view word) const;
  std::vector<std::u32string> words_to_lines(const std::vector<std::u32string>& words,
                                             int max_line_width, const FontManager& fonts) const;
  TextBlock get_textbox_wh(std::vector<std::u32string> lines, const FontManager& fonts) const;
  // Bisection over the maximum line width towards the target aspect ratio.
  TextBlock compute_best_lines(const std::vector<std::u32string>& words, const FontManager& fonts,
                               double target_aspect_ratio) const;
  // Lines chosen once at the initial size, then the size walked in steps
  // towards the target area. Throws std::domain_error for a target of height 0.
  FittedText compute_best_fit_fontsize(const std::vector<std::u32string>& words,
                                       std::pair<double, double> target) const;

  // Drawing.
  // The bubble raster (CV_8UC4, blue, green, red, alpha) for the words of a
  // text and the size of its box; empty words are dropped.
  cv::Mat create_bubble_img(const std::vector<std::string>& words,
                            std::pair<int, int> box_size) const;
  cv::Mat generate_textbox(const std::vector<std::u32string>& words,
                           std::pair<double, double> target) const;
  // The layout target for a box: its size times w_mult and h_mult, grown to
  // min_bubble_size on the longer side (aspect kept) when smaller.
  std::pair<double, double> bubble_target(std::pair<int, int> box_size) const;
  // The canvas for a fitted text: margins around the block, lines aligned,
  // each drawn in an outline pass (when stroke_width > 0) then a fill pass.
  cv::Mat draw_textbox(const FittedText& fitted) const;
  void draw_line_on_image(std::u32string_view line, cv::Mat& canvas, int x, int y,
                          const FontManager& fonts, const cv::Vec4b& text_colour,
                          const cv::Vec4b& stroke_colour, const std::vector<int>& piece_widths,
                          int symbol_raise, bool stroke_pass, GlyphBitmaps* glyphs = nullptr) const;

 private:
  GeneratorSettings settings_;
  const TextMeasurer& measurer_;
};

// The words without the empty ones.
std::vector<std::string> clean_words(const std::vector<std::string>& words);

}  // namespace pw::typeset
