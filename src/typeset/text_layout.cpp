/*
 * Chooses line breaks and a font size so that text takes about the shape and area of a target
 * rectangle. Words become tokens, tokens_to_lines packs them greedily into a width, and
 * measure_block gives the size of the result. compute_best_lines repeats this for different widths
 * at the initial font size until the block's aspect ratio is close to the target's.
 * compute_best_fit_fontsize then keeps those lines and changes only the size until the area fits.
 * Every width comes from measurer_, which is either built on the generator's own shaper or lent by
 * the caller; only the first kind can draw.
 */
#include "typeset/text_layout.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <stdexcept>

#include "page_common/box.hpp"
#include "page_common/settings.hpp"
#include "typeset/line_breaking.hpp"
#include "typeset/text_box_generator.hpp"

namespace pw::typeset {

namespace fs = std::filesystem;

// Absolute paths stay as they are. A path starting with "fonts/" keeps its subfolders, taken from
// the parent of the fonts folder; of other relative paths only the file name counts, so
// "a/b/c.ttf" is looked up as c.ttf directly in the fonts folder.
std::string resolve_font_path(const std::string& path) {
  const fs::path given(path);
  if (given.is_absolute()) return path;
  const fs::path fonts = config::fonts_dir();
  if (path.starts_with("fonts/")) return (fonts.parent_path() / given).string();
  return (fonts / given.filename()).string();
}

FontManager::FontManager(const std::string& character_font_path,
                         const std::string& symbol_font_path, double font_size)
    : FontManager(from_resolved_paths(resolve_font_path(character_font_path),
                                      symbol_font_path.empty()
                                          ? std::nullopt
                                          : std::optional(resolve_font_path(symbol_font_path)),
                                      font_size)) {}

// Takes the paths as they are, so they must already have gone through resolve_font_path. Without a
// symbol font the character font serves for both; it is copied before it is moved from below.
FontManager FontManager::from_resolved_paths(const std::string& character_font_path,
                                             const std::optional<std::string>& symbol_font_path,
                                             double font_size) {
  Font character(character_font_path, font_size);
  Font symbol = symbol_font_path ? Font(*symbol_font_path, font_size) : character;
  return FontManager(std::move(character), std::move(symbol));
}

FontManager FontManager::with_size(double font_size) const {
  return FontManager(character_font_.with_size(font_size), symbol_font_.with_size(font_size));
}

// The hyphen is added to the front half only: "hyphenate" has 9 characters, so the middle is 4 and
// the halves are "hyph-" and "enate". When no boundary follows the middle, the back half is empty.
std::pair<std::u32string, std::u32string> split_word(std::u32string_view word) {
  // The middle, moved on past marks and joiners so no cluster is torn apart.
  std::size_t middle = word.size() / 2;
  while (middle < word.size() && !is_cluster_boundary(word, middle)) ++middle;
  return {std::u32string(word.substr(0, middle)) + U"-", std::u32string(word.substr(middle))};
}

namespace {

std::shared_ptr<const TextShaper> make_shaper(const GeneratorSettings& settings) {
  // The fonts folder is read off the character font's path, so the settings must hold a resolved
  // path here.
  const fs::path fonts_dir = fs::path(settings.character_font_path).parent_path();
  return std::make_shared<const TextShaper>(
      FontChain(settings.character_font_path, settings.symbol_font_path, settings.language,
                fonts_dir),
      std::make_shared<FontCache>());
}

bool vertical_language(const std::string& language) {
  return language == "ja" || language == "auto" || language == "zh-tw";
}

}  // namespace

// Each member here is built from the one before, and measurer_ points into what own_measurer_
// holds. C++ initialises members in the order the class declares them, so that order must stay the
// same as this one.
TextBoxGenerator::TextBoxGenerator(GeneratorSettings settings)
    : settings_(std::move(settings)),
      shaper_(make_shaper(settings_)),
      own_measurer_(std::make_shared<const ShapingMeasurer>(shaper_)),
      measurer_(own_measurer_.get()) {}

// The measurer is borrowed and must outlive the generator. shaper_ stays null, which is what
// drawing_shaper checks.
TextBoxGenerator::TextBoxGenerator(GeneratorSettings settings, const TextMeasurer& measurer)
    : settings_(std::move(settings)), measurer_(&measurer) {}

const TextShaper& TextBoxGenerator::drawing_shaper() const {
  if (!shaper_) throw std::logic_error("this generator measures only and cannot draw");
  return *shaper_;
}

std::vector<int> TextBoxGenerator::get_piece_sizes(std::u32string_view line,
                                                   const FontManager& fonts,
                                                   Orientation orientation) const {
  return pieces_of(measurer_->unit_widths(fonts, line, settings_.stroke_width, orientation));
}

// Turns measured widths into the advances used for both layout and drawing. Blanks are scaled and
// cut to whole pixels, so a width of 11 at 0.7 gives 7, and take no character spacing. Other units
// each add the spacing, the last one of a line included.
std::vector<int> TextBoxGenerator::pieces_of(const std::vector<UnitWidth>& units) const {
  std::vector<int> pieces;
  pieces.reserve(units.size());
  for (const UnitWidth& unit : units)
    pieces.push_back(unit.blank ? static_cast<int>(unit.width * settings_.space_size_mod)
                                : unit.width + settings_.character_spacing);
  return pieces;
}

int TextBoxGenerator::get_line_w(std::u32string_view line, const FontManager& fonts,
                                 Orientation orientation) const {
  const auto pieces = get_piece_sizes(line, fonts, orientation);
  return std::accumulate(pieces.begin(), pieces.end(), 0);
}

int TextBoxGenerator::get_line_h(const FontManager& fonts) const {
  return get_line_h(fonts, {}, Orientation::horizontal);
}

int TextBoxGenerator::get_line_h(const FontManager& fonts, const std::vector<std::u32string>& lines,
                                 Orientation orientation) const {
  const LineMetrics metrics =
      measurer_->line_metrics(fonts, lines, settings_.stroke_width, orientation);
  return static_cast<int>(metrics.height * settings_.line_separation_mod);
}

// Counts the longest run free of blanks, punctuation and symbols, not the whole word: with a
// minimum of 6, "abc def" has 7 characters but its longest run is 3, so it is not split. A
// negative minimum counts as 0.
bool TextBoxGenerator::is_word_splittable(std::u32string_view word) const {
  const auto min_chars = static_cast<std::size_t>(std::max(0, settings_.min_split_chars));
  if (word.size() < min_chars) return false;
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char32_t character : word) {
    const bool breaks = character == U' ' || is_in(character, PUNCTUATION_FOR_SPLITTING) ||
                        is_in(character, SYMBOLS);
    run = breaks ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest >= min_chars;
}

std::vector<LayoutToken> TextBoxGenerator::layout_tokens(
    const std::vector<std::u32string>& words) const {
  std::vector<LayoutToken> tokens;
  for (const auto& word : words) {
    if (word.empty()) continue;
    // Glued means no blank before the token and no hyphenation of it. A line may still break in
    // front of it when it does not fit.
    bool glued = word.starts_with(U'-') ||
                 std::find(settings_.no_split.begin(), settings_.no_split.end(), word) !=
                     settings_.no_split.end();
    if (written_without_blanks(word)) {
      // Pieces of one word follow each other without a blank and are never
      // hyphenated: lines break between them.
      for (auto& piece : line_break_pieces(word, settings_.language)) {
        // Only the first piece takes the word's own flag; the later ones are always glued, or
        // blanks would appear inside the word.
        tokens.push_back({std::move(piece), glued, false});
        glued = true;
      }
      continue;
    }
    tokens.push_back({word, glued, !glued && is_word_splittable(word)});
  }
  return tokens;
}

std::vector<std::u32string> TextBoxGenerator::words_to_lines(
    const std::vector<std::u32string>& words, int max_line_width, const FontManager& fonts) const {
  return tokens_to_lines(layout_tokens(words), max_line_width, fonts, Orientation::horizontal);
}

// Packs greedily: each token goes on the current line if it fits, else the line is closed and the
// token, or its back half, goes back on the stack for the next one. The limit is not strict, since
// a token that starts a line is accepted even when it is too wide and cannot be split.
std::vector<std::u32string> TextBoxGenerator::tokens_to_lines(
    const std::vector<LayoutToken>& tokens, int max_line_width, const FontManager& fonts,
    Orientation orientation) const {
  const int blank = get_line_w(U" ", fonts, orientation);
  const auto width_of = [&](std::u32string_view text) {
    return get_line_w(text, fonts, orientation);
  };
  const auto split = [&](const std::u32string& text) {
    auto [front, back] = split_word(text);
    LayoutToken rest{std::move(back), false, false};
    rest.splittable = is_word_splittable(rest.text);
    return std::pair{std::move(front), std::move(rest)};
  };

  std::vector<LayoutToken> stack(tokens.rbegin(), tokens.rend());  // next token at the back
  std::vector<std::u32string> lines;
  std::u32string line;
  int length = 0;
  while (!stack.empty()) {
    LayoutToken token = std::move(stack.back());
    stack.pop_back();
    if (token.text.empty()) continue;
    // compute_best_lines fills the widths in beforehand; a negative width means the token has yet
    // to be measured.
    const int width = token.width >= 0 ? token.width : width_of(token.text);

    if (!line.empty()) {
      const int needed = token.glued ? length + width : length + blank + width;
      if (needed > max_line_width) {
        if (token.splittable) {
          auto [front, back] = split(token.text);
          // The front half is measured with its hyphen. With a limit of 100, a line at 60, a blank
          // of 5 and a front of 30, the sum is 95 and the split is made; with a front of 40 the
          // whole word moves to the next line.
          if (length + blank + width_of(front) <= max_line_width) {
            line += U' ';
            line += front;
            stack.push_back(std::move(back));
          } else {
            stack.push_back(std::move(token));
          }
        } else {
          stack.push_back(std::move(token));
        }
        // Both outcomes close the line, so the token put back meets an empty line next and is sure
        // to be placed.
        lines.push_back(std::move(line));
        line.clear();
        length = 0;
      } else if (token.glued) {
        line += token.text;
        // The length adds up widths measured token by token. measure_block later measures the
        // finished line as a whole, and that is the width the fit uses.
        length += width;
      } else {
        line += U' ';
        line += token.text;
        length += blank + width;
      }
    } else if (token.splittable && width > max_line_width) {
      // At the start of a line a word that is too wide is split once: the front becomes a line of
      // its own and the back opens the next, neither being checked against the limit.
      auto [front, back] = split(token.text);
      lines.push_back(std::move(front));
      length = width_of(back.text);
      line = std::move(back.text);
    } else {
      line = std::move(token.text);
      length = width;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Width is the widest line's sum of pieces and height is the line step times the number of lines.
// For vertical text these stay in line terms: width runs down the column and height across the
// columns, which canvas_size turns back.
TextBlock TextBoxGenerator::measure_block(std::vector<std::u32string> lines,
                                          const FontManager& fonts, Orientation orientation) const {
  TextBlock block;
  block.orientation = orientation;
  const auto measured = measurer_->measure_block(fonts, lines, settings_.stroke_width, orientation);
  block.piece_widths.reserve(lines.size());
  for (const auto& units : measured->lines) {
    std::vector<int> pieces = pieces_of(units);
    block.width = std::max(block.width, std::accumulate(pieces.begin(), pieces.end(), 0));
    block.piece_widths.push_back(std::move(pieces));
  }
  block.line_step = static_cast<int>(measured->metrics.height * settings_.line_separation_mod);
  block.ascent = measured->metrics.ascent;
  // Must be computed before the lines are moved into the block on the next step, which leaves the
  // local vector without them.
  block.height = lines.empty() ? 0 : block.line_step * static_cast<int>(lines.size());
  block.lines = std::move(lines);
  return block;
}

// Bisects the line width between 0 and the width of all the text on one line. Wider lines make
// fewer rows and so a larger aspect ratio, which tells the search which half to keep. The result
// is the closest attempt seen, not the last one, and is an empty block only when loop_lim allows
// no attempt.
TextBlock TextBoxGenerator::compute_best_lines(const std::vector<std::u32string>& words,
                                               const FontManager& fonts, double target_aspect_ratio,
                                               Orientation orientation) const {
  std::vector<LayoutToken> tokens = layout_tokens(words);
  // Every attempt measures the same tokens: measure them once.
  for (LayoutToken& token : tokens) token.width = get_line_w(token.text, fonts, orientation);
  std::u32string joined;
  for (const auto& token : tokens) {
    if (!joined.empty() && !token.glued) joined += U' ';
    joined += token.text;
  }
  int lo = 0;
  int hi = get_line_w(joined, fonts, orientation);
  int mid = compute_center_value(lo, hi);

  std::optional<TextBlock> best;
  double best_difference = 0;
  for (int pass = 0; pass < settings_.loop_lim; ++pass) {
    TextBlock block =
        measure_block(tokens_to_lines(tokens, mid, fonts, orientation), fonts, orientation);
    const double difference =
        compute_aspect_ratio({block.width, block.height}) - target_aspect_ratio;
    if (!best || std::abs(difference) < std::abs(best_difference)) {
      best = std::move(block);
      best_difference = difference;
    }
    // With fewer than two tokens the first attempt stands, as there are no breaks between tokens
    // to move.
    if (tokens.size() < 2 || std::abs(difference) <= settings_.acceptable_aspect_ratio_difference)
      break;
    const int tried = mid;
    (difference < 0 ? lo : hi) = mid;
    mid = compute_center_value(lo, hi);
    if (hi - mid < settings_.aspect_difference_cutoff) break;
    // The same width again would repeat the same attempt until loop_lim with
    // the same result: the bisection has converged.
    if (mid == tried) break;
  }
  return best ? std::move(*best) : TextBlock{};
}

// Columns need the setting, a fitting language, a target tall enough and at least one upright
// letter. With a minimum aspect of 1.5, a target 100 wide must be at least 150 high. One such
// letter anywhere is enough, so mixed text is set in columns too.
bool TextBoxGenerator::sets_vertically(const std::vector<std::u32string>& words,
                                       std::pair<double, double> target) const {
  if (!settings_.vertical_text || !vertical_language(settings_.language)) return false;
  if (target.second < settings_.vertical_min_aspect * target.first) return false;
  // Only text with letters that stand upright in columns (ideographs, kana).
  for (const auto& word : words)
    for (char32_t c : word)
      if (c >= 0x1100 && upright_in_vertical(c) &&
          written_without_blanks(std::u32string_view(&c, 1)))
        return true;
  return false;
}

// Fits in two stages: the line breaks are chosen once, at the initial size, and then only the size
// changes. For columns the target's sides are swapped, so everything below, the width limit
// included, is in line terms.
FittedText TextBoxGenerator::compute_best_fit_fontsize(const std::vector<std::u32string>& words,
                                                       std::pair<double, double> target) const {
  const Orientation orientation =
      sets_vertically(words, target) ? Orientation::vertical : Orientation::horizontal;
  // Columns are lines turned a quarter: lay them out against the turned target.
  if (orientation == Orientation::vertical) std::swap(target.first, target.second);
  const double initial = settings_.initial_font_size;
  FittedText current{FontManager::from_resolved_paths(settings_.character_font_path,
                                                      settings_.symbol_font_path, initial),
                     {}};
  const double target_ratio = compute_aspect_ratio(target);
  const double target_area = compute_area_from_wh(target);
  current.block = compute_best_lines(words, current.fonts, target_ratio, orientation);
  const auto area_difference = [&](const TextBlock& block) {
    return static_cast<double>(block.width) * block.height - target_area;
  };
  // Negative while the block covers less than the target's area, positive when it covers more.
  double difference = area_difference(current.block);
  // The setting is used directly as a factor: 1.1 on a target 200 wide allows 220.
  const double width_limit = settings_.max_width_oversize_percent * target.first;
  if (difference == 0) return current;

  // The size moves from the initial one in steps of font_size_increment
  // towards the target area, keeping the lines, until a step reaches or
  // crosses the target or grows the block past the width limit; the last
  // step is kept only when it brings the area closer. The area grows with
  // the size, but hinting can shrink a line by a pixel at one step: that
  // dip must not end the search far below the fit. So the step where the
  // search turns is found by doubling then halving the number of steps
  // (sizes summed step by step, so each is the one stepping would reach),
  // and the last steps are taken one by one from there.
  const bool growing = difference < 0;
  const double step = growing ? settings_.font_size_increment : -settings_.font_size_increment;
  const auto size_at = [&](int steps) {
    double size = initial;
    for (int i = 0; i < steps; ++i) size += step;
    return size;
  };
  // Reads the lines from current, so current must not change until both search loops are done.
  const auto measure_at = [&](int steps) {
    FittedText fitted{current.fonts.with_size(size_at(steps)), {}};
    fitted.block = measure_block(current.block.lines, fitted.fonts, orientation);
    return fitted;
  };
  // Whether the search goes on past a size in the same direction.
  const auto goes_on = [&](const FittedText& fitted) {
    // An exact match does not go on either, so the search stops short of it and the last loop
    // takes that step.
    const double d = area_difference(fitted.block);
    return growing ? d < 0 && fitted.block.width <= width_limit : d > 0;
  };

  // Growing would only make a block wider that is already past the limit.
  if (growing && current.block.width > width_limit) return current;
  int last_step = settings_.loop_lim;
  if (!growing) {
    // Counts the steps that stay at or above the smallest font: from 20 in steps of 2 with a
    // smallest size of 15, the sizes 18 and 16 give 2, if loop_lim allows as many.
    last_step = 0;
    for (double size = initial + step;
         last_step < settings_.loop_lim && size >= settings_.smallest_font; size += step)
      ++last_step;
  }
  int done = 0;  // the search goes on past this step
  std::optional<FittedText> at_done;
  int probe = 1;
  // Starting one past the last step keeps the halving inside the allowed range when no probe
  // fails.
  int stop = last_step + 1;  // the first step known not to go on
  // If the search goes on up to step 5, the probes 1, 2 and 4 pass and 8 fails. Halving then tries
  // 6, which fails, and 5, which passes, so done ends at 5 after six measurements instead of a
  // walk through each size.
  while (probe <= last_step) {
    FittedText fitted = measure_at(probe);
    if (!goes_on(fitted)) {
      stop = probe;
      break;
    }
    done = probe;
    at_done = std::move(fitted);
    probe *= 2;
  }
  while (stop - done > 1) {
    const int middle = done + (stop - done) / 2;
    FittedText fitted = measure_at(middle);
    if (goes_on(fitted)) {
      done = middle;
      at_done = std::move(fitted);
    } else {
      stop = middle;
    }
  }
  double size = initial;
  // Without a passed step, the last loop starts from the block at the initial size.
  if (at_done) {
    current = std::move(*at_done);
    difference = area_difference(current.block);
    size = size_at(done);
  }

  // Counting from done keeps the steps within loop_lim in total. The direction follows the sign of
  // the difference each time, so it can turn: if a step goes from -500 to +300 it is kept as
  // closer, the next one steps back to -500, which is further off, and the +300 block is returned.
  for (int pass = done; pass < settings_.loop_lim; ++pass) {
    // A full copy, because the lines of current are moved out below and this version is returned
    // when the step makes the fit worse.
    FittedText previous = current;
    const double previous_difference = difference;
    if (difference < 0) {
      if (current.block.width > width_limit) return current;
      size += settings_.font_size_increment;
    } else {
      size -= settings_.font_size_increment;
      if (size < settings_.smallest_font) return current;
    }
    current.fonts = current.fonts.with_size(size);
    current.block = measure_block(std::move(current.block.lines), current.fonts, orientation);
    difference = area_difference(current.block);
    if (std::abs(difference) > std::abs(previous_difference)) return previous;
    if (difference == 0) return current;
  }
  return current;
}

// Drops only empty strings; a word made of blanks is kept, and the order stays the same.
std::vector<std::string> clean_words(const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  for (const auto& word : words)
    if (!word.empty()) kept.push_back(word);
  return kept;
}

}  // namespace pw::typeset
