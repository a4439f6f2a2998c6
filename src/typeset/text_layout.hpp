#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "typeset/font_cache.hpp"

namespace pw::typeset {

// Character classes, compared character by character.
inline constexpr std::u32string_view ALPHABET =
    U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Measured and drawn with the symbol font; never counted as word letters.
inline constexpr std::u32string_view SYMBOLS =
    U"\u00B0\u00B1\u00B7\u00BB\u00BF\u25A1\u25B2\u25BC\u25CB\u25CF\u2660\u2661\u2663\u2665\u2666"
    U"\u266F";
// Drawn with a series of outline widths.
inline constexpr std::u32string_view CHARS_WITH_DOTS = U".,`\"':;!?-=*+^~ij";
inline constexpr std::u32string_view PUNCTUATION_FOR_SPLITTING = U"'\"[]{}();:,.?!@#$%^&*+-|/\\<>";

inline bool is_in(char32_t character, std::u32string_view set) {
  return set.find(character) != std::u32string_view::npos;
}

// A configured font path made absolute: absolute paths stay; "fonts/<file>"
// lies in the typesetting folder Inpainting/; any other relative path is
// reduced to its file name in Inpainting/fonts/.
std::string resolve_font_path(const std::string& path);

// The two fonts of a text at one size. Without a symbol font file the
// symbol font is the character font. No file is opened here: faces come from
// the font cache when something is measured or drawn.
class FontManager {
 public:
  // Resolves both paths; an empty symbol path means none.
  FontManager(const std::string& character_font_path, const std::string& symbol_font_path,
              double font_size);
  static FontManager from_resolved_paths(const std::string& character_font_path,
                                         const std::optional<std::string>& symbol_font_path,
                                         double font_size);

  double font_size() const { return character_font_.size(); }
  const Font& character_font() const { return character_font_; }
  const Font& symbol_font() const { return symbol_font_; }
  FontManager with_size(double font_size) const;

 private:
  FontManager(Font character_font, Font symbol_font)
      : character_font_(std::move(character_font)), symbol_font_(std::move(symbol_font)) {}
  Font character_font_;
  Font symbol_font_;
};

// The front and back of a word split in the middle: the first length / 2
// characters and a hyphen, then the rest.
std::pair<std::u32string, std::u32string> split_word(std::u32string_view word);

}  // namespace pw::typeset
