#include "typeset/text_layout.hpp"

#include <cmath>
#include <filesystem>
#include <numeric>
#include <stdexcept>

#include "pipeline/box.hpp"
#include "pipeline/settings.hpp"
#include "typeset/text_box_generator.hpp"

namespace pw::typeset {

namespace fs = std::filesystem;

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

std::pair<std::u32string, std::u32string> split_word(std::u32string_view word) {
  const std::size_t middle = word.size() / 2;
  return {std::u32string(word.substr(0, middle)) + U"-", std::u32string(word.substr(middle))};
}

TextBoxGenerator::TextBoxGenerator(GeneratorSettings settings, const TextMeasurer& measurer)
    : settings_(std::move(settings)), measurer_(measurer) {}

TextSize TextBoxGenerator::get_character_wh(const Font& font, std::u32string_view text) const {
  return measurer_.measure(font, text, settings_.stroke_width);
}

std::vector<int> TextBoxGenerator::get_piece_sizes(std::u32string_view line,
                                                   const FontManager& fonts) const {
  std::vector<int> pieces;
  pieces.reserve(line.size());
  for (char32_t character : line) {
    if (character == U' ') {
      pieces.push_back(static_cast<int>(get_character_wh(fonts.character_font(), U" ").width *
                                        settings_.space_size_mod));
    } else {
      const Font& font = is_in(character, SYMBOLS) ? fonts.symbol_font() : fonts.character_font();
      pieces.push_back(get_character_wh(font, std::u32string_view(&character, 1)).width +
                       settings_.character_spacing);
    }
  }
  return pieces;
}

int TextBoxGenerator::get_line_w(std::u32string_view line, const FontManager& fonts) const {
  const auto pieces = get_piece_sizes(line, fonts);
  return std::accumulate(pieces.begin(), pieces.end(), 0);
}

int TextBoxGenerator::get_line_h(const FontManager& fonts) const {
  return static_cast<int>(get_character_wh(fonts.character_font(), ALPHABET).height *
                          settings_.line_separation_mod);
}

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

std::vector<std::u32string> TextBoxGenerator::words_to_lines(
    const std::vector<std::u32string>& words, int max_line_width, const FontManager& fonts) const {
  const auto is_special = [&](const std::u32string& word) {
    if (word.starts_with(U'-')) return true;
    for (const auto& entry : settings_.no_split)
      if (word == entry) return true;
    return false;
  };
  const int blank = get_line_w(U" ", fonts);

  std::vector<std::u32string> stack(words.rbegin(), words.rend());  // next word at the back
  std::vector<std::u32string> lines;
  std::u32string line;
  int length = 0;
  while (!stack.empty()) {
    std::u32string word = std::move(stack.back());
    stack.pop_back();
    if (word.empty()) continue;
    const int width = get_line_w(word, fonts);
    const bool special = is_special(word);
    const bool splittable = !special && is_word_splittable(word);

    if (!line.empty()) {
      const int needed = special ? length + width : length + blank + width;
      if (needed > max_line_width) {
        if (splittable) {
          auto [front, back] = split_word(word);
          if (length + blank + get_line_w(front, fonts) <= max_line_width) {
            line += U' ';
            line += front;
            stack.push_back(std::move(back));
          } else {
            stack.push_back(std::move(word));
          }
        } else {
          stack.push_back(std::move(word));
        }
        lines.push_back(std::move(line));
        line.clear();
        length = 0;
      } else if (special) {
        line += word;
        length += width;
      } else {
        line += U' ';
        line += word;
        length += blank + width;
      }
    } else if (splittable && width > max_line_width) {
      auto [front, back] = split_word(word);
      lines.push_back(std::move(front));
      length = get_line_w(back, fonts);
      line = std::move(back);
    } else {
      line = std::move(word);
      length = width;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

TextBlock TextBoxGenerator::get_textbox_wh(std::vector<std::u32string> lines,
                                           const FontManager& fonts) const {
  TextBlock block;
  block.piece_widths.reserve(lines.size());
  for (const auto& line : lines) {
    auto pieces = get_piece_sizes(line, fonts);
    block.width = std::max(block.width, std::accumulate(pieces.begin(), pieces.end(), 0));
    block.piece_widths.push_back(std::move(pieces));
  }
  block.height = lines.empty() ? 0 : get_line_h(fonts) * static_cast<int>(lines.size());
  block.lines = std::move(lines);
  return block;
}

TextBlock TextBoxGenerator::compute_best_lines(const std::vector<std::u32string>& words,
                                               const FontManager& fonts,
                                               double target_aspect_ratio) const {
  std::u32string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += U' ';
    joined += words[i];
  }
  int lo = 0;
  int hi = get_line_w(joined, fonts);
  int mid = compute_center_value(lo, hi);

  std::optional<TextBlock> best;
  double best_difference = 0;
  for (int pass = 0; pass < settings_.loop_lim; ++pass) {
    TextBlock block = get_textbox_wh(words_to_lines(words, mid, fonts), fonts);
    const double difference =
        compute_aspect_ratio({block.width, block.height}) - target_aspect_ratio;
    if (!best || std::abs(difference) < std::abs(best_difference)) {
      best = std::move(block);
      best_difference = difference;
    }
    if (words.size() < 2 || std::abs(difference) <= settings_.acceptable_aspect_ratio_difference)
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

FittedText TextBoxGenerator::compute_best_fit_fontsize(const std::vector<std::u32string>& words,
                                                       std::pair<double, double> target) const {
  double size = settings_.initial_font_size;
  FittedText current{FontManager::from_resolved_paths(settings_.character_font_pth,
                                                      settings_.symbol_font_pth, size),
                     {}};
  const double target_ratio = compute_aspect_ratio(target);
  const double target_area = compute_area_from_wh(target);
  current.block = compute_best_lines(words, current.fonts, target_ratio);
  const auto area_difference = [&](const TextBlock& block) {
    return static_cast<double>(block.width) * block.height - target_area;
  };
  double difference = area_difference(current.block);
  const double width_limit = settings_.max_width_oversize_percent * target.first;
  if (difference == 0) return current;

  for (int pass = 0; pass < settings_.loop_lim; ++pass) {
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
    current.block = get_textbox_wh(std::move(current.block.lines), current.fonts);
    difference = area_difference(current.block);
    if (std::abs(difference) > std::abs(previous_difference)) return previous;
    if (difference == 0) return current;
  }
  return current;
}

std::vector<std::string> clean_words(const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  for (const auto& word : words)
    if (!word.empty()) kept.push_back(word);
  return kept;
}

}  // namespace pw::typeset
