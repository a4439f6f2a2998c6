#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "typeset/glyph_raster.hpp"
#include "typeset/text_layout.hpp"
#include "typeset/text_measurer.hpp"

namespace pw::typeset {

enum class HAlignment { left, center, right };

// Everything a generator is built from; read-only afterwards.
struct GeneratorSettings {
  std::string character_font_path;              // resolved path of the main font
  std::optional<std::string> symbol_font_path;  // resolved path of the symbol font, if any
  // Target language code ("ja", "zh-tw", "ar", ...): picks the fallback
  // fonts for CJK, the paragraph direction and vertical setting.
  std::string language = "en";
  double initial_font_size = 15;     // start of the size search
  int stroke_width = 3;              // outline, pixels; enters every measurement
  double line_separation_mod = 0.8;  // factor on the line height
  double space_size_mod = 0.7;       // factor on the width of a blank
  int character_spacing = -3;        // pixels added between units (never inside one)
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
  double width_scale = 1.0;      // the layout target is the box times these
  double height_scale = 1.0;
  // Japanese and traditional Chinese text in a target at least
  // vertical_min_aspect times taller than wide is set in columns.
  bool vertical_text = true;
  double vertical_min_aspect = 1.5;
};

// A laid-out text block: its lines, size, and every line's piece widths (one
// per unit, in display order). For vertical text the lines are columns,
// right to left: `width` is the longest column's length and `height` the
// columns' total width.
struct TextBlock {
  std::vector<std::u32string> lines;
  int width = 0;
  int height = 0;
  std::vector<std::vector<int>> piece_widths;
  Orientation orientation = Orientation::horizontal;
  int line_step = 0;  // distance between lines (columns)
  int ascent = 0;     // baseline below a line's top
};

struct FittedText {
  FontManager fonts;
  TextBlock block;
};

// A drawn bubble and the fit it was drawn at.
struct FittedBubble {
  cv::Mat image;  // CV_8UC4
  double font_size = 0;
  Orientation orientation = Orientation::horizontal;
};

// A word or a piece of one as line breaking sees it: glued pieces follow the
// previous one without a blank; splittable ones may be hyphenated.
struct LayoutToken {
  std::u32string text;
  bool glued = false;
  bool splittable = false;
  int width = -1;  // its line width when known at the fonts being laid out
};

// Lays out and draws the text of one bubble: line breaks and a font size
// fitted to the shape and area of a target, then the lines drawn with an
// outline on a transparent canvas. Text is shaped with HarfBuzz over a
// chain of fallback fonts (see FontChain); the generator owns its font
// cache. Immutable from outside, so one generator serves many threads at
// once; faces are locked per use (see FontFace).
class TextBoxGenerator {
 public:
  explicit TextBoxGenerator(GeneratorSettings settings);
  // Layout only, with made-up measurements (drawing throws std::logic_error).
  TextBoxGenerator(GeneratorSettings settings, const TextMeasurer& measurer);

  const GeneratorSettings& settings() const { return settings_; }
  // The shaper behind drawing; null for a generator with a given measurer.
  const TextShaper* shaper() const { return shaper_.get(); }

  // Piece widths of a line, one per unit in display order: a blank is
  // trunc(its width * space_size_mod); other units are their width (symbols
  // in the symbol font) plus character_spacing.
  std::vector<int> get_piece_sizes(std::u32string_view line, const FontManager& fonts,
                                   Orientation orientation = Orientation::horizontal) const;
  int get_line_w(std::u32string_view line, const FontManager& fonts,
                 Orientation orientation = Orientation::horizontal) const;
  // trunc(height of ALPHABET * line_separation_mod) for text in the text
  // font; the same for every line.
  int get_line_h(const FontManager& fonts) const;
  // The line step for a block of these lines, whose fonts may reach higher
  // or lower than the text font.
  int get_line_h(const FontManager& fonts, const std::vector<std::u32string>& lines,
                 Orientation orientation) const;

  // Layout.
  bool is_word_splittable(std::u32string_view word) const;
  // Words cut for line breaking: words of scripts written without blanks
  // into their line-break pieces, "..." and words starting with "-" glued
  // to the word before.
  std::vector<LayoutToken> layout_tokens(const std::vector<std::u32string>& words) const;
  std::vector<std::u32string> words_to_lines(const std::vector<std::u32string>& words,
                                             int max_line_width, const FontManager& fonts) const;
  std::vector<std::u32string> tokens_to_lines(const std::vector<LayoutToken>& tokens,
                                              int max_line_width, const FontManager& fonts,
                                              Orientation orientation) const;
  TextBlock measure_block(std::vector<std::u32string> lines, const FontManager& fonts,
                          Orientation orientation = Orientation::horizontal) const;
  // Bisection over the maximum line width towards the target aspect ratio.
  TextBlock compute_best_lines(const std::vector<std::u32string>& words, const FontManager& fonts,
                               double target_aspect_ratio,
                               Orientation orientation = Orientation::horizontal) const;
  // Whether a text goes in columns for this target (width, height).
  bool sets_vertically(const std::vector<std::u32string>& words,
                       std::pair<double, double> target) const;
  // Lines chosen once at the initial size, then the size moved in steps
  // towards the target area (the step where it turns found by bisection). Throws std::domain_error
  // for a target of height 0.
  FittedText compute_best_fit_fontsize(const std::vector<std::u32string>& words,
                                       std::pair<double, double> target) const;

  // Drawing.
  // The bubble raster (CV_8UC4, blue, green, red, alpha) for the words of a
  // text and the size of its box; empty words are dropped.
  cv::Mat create_bubble_img(const std::vector<std::string>& words,
                            std::pair<int, int> box_size) const;
  // The same bubble with the size and direction the fit chose (those of a
  // lone blank when no word is left).
  FittedBubble create_fitted_bubble(const std::vector<std::string>& words,
                                    std::pair<int, int> box_size) const;
  // The size of that bubble's raster, found by fitting alone (no drawing).
  cv::Size bubble_size(const std::vector<std::string>& words, std::pair<int, int> box_size) const;
  cv::Mat generate_textbox(const std::vector<std::u32string>& words,
                           std::pair<double, double> target) const;
  // The layout target for a box: its size times width_scale and height_scale, grown to
  // min_bubble_size on the longer side (aspect kept) when smaller.
  std::pair<double, double> bubble_target(std::pair<int, int> box_size) const;
  // The canvas for a fitted text: margins around the block, lines aligned
  // (columns from the right, from the top), each drawn in an outline pass
  // (when stroke_width > 0) then a fill pass.
  cv::Mat draw_textbox(const FittedText& fitted) const;

 private:
  std::vector<int> pieces_of(const std::vector<UnitWidth>& units) const;
  struct LinePlacement;
  void draw_line(const LinePlacement& place, cv::Mat& canvas, bool stroke_pass,
                 GlyphBitmaps& glyphs) const;
  FittedText fit_bubble(const std::vector<std::string>& words, std::pair<int, int> box_size) const;
  // The raster a fitted block is drawn on: the block and the margins.
  cv::Size canvas_size(const TextBlock& block) const;
  const TextShaper& drawing_shaper() const;

  GeneratorSettings settings_;
  std::shared_ptr<const TextShaper> shaper_;
  std::shared_ptr<const TextMeasurer> own_measurer_;
  const TextMeasurer* measurer_;
};

// The words without the empty ones.
std::vector<std::string> clean_words(const std::vector<std::string>& words);

}  // namespace pw::typeset
