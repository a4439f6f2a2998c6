#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "typeset/font_cache.hpp"
#include "typeset/font_fallback.hpp"
#include "typeset/glyph_raster.hpp"
#include "typeset/lru_cache.hpp"

namespace pw::typeset {

enum class Orientation { horizontal, vertical };

// A glyph of a unit and its origin, 26.6 pixels from the unit's origin with
// y up: along the line for horizontal units and sideways runs, and from the
// column's centre line at the unit's top for upright vertical units.
struct ShapedGlyph {
  std::uint32_t glyph = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ShapedGlyph&) const = default;
};

// One spacing unit of a line: a letter with its marks, an Indic syllable, an
// ideograph, a whole word of a joining script (character spacing never
// enters it), or a blank. Every glyph of a unit comes from one font.
struct Unit {
  int width = 0;  // whole pixels along the line, outline included
  int slot = 0;   // the font in the chain
  bool blank = false;
  bool symbol = false;        // a SYMBOLS character: symbol font, raised
  bool many_strokes = false;  // a CHARS_WITH_DOTS character
  bool rotated = false;       // vertical text: set sideways
  bool notdef = false;        // a glyph no font has (drawn as a box)
  std::vector<ShapedGlyph> glyphs;
  bool operator==(const Unit&) const = default;
};

// A line shaped and ordered for display: its units left to right (top to
// bottom for vertical text), holding on to the shaped words they live in.
struct ShapedLine {
  std::vector<std::shared_ptr<const std::vector<Unit>>> words;
  std::vector<const Unit*> units;
};

// Script-aware shaping with HarfBuzz over a font chain. Text is cut into
// clusters (a base with its marks); each cluster is set in the first font of
// its script's list whose character map covers it; runs of one font and one
// script are shaped together. Lines are put in display order by the Unicode
// bidi algorithm. Shaped words are kept in a bounded cache. Thread-safe.
class TextShaper {
 public:
  TextShaper(FontChain chain, std::shared_ptr<FontCache> fonts,
             std::size_t word_capacity = WORD_CACHE_CAPACITY);
  static constexpr std::size_t WORD_CACHE_CAPACITY = 1 << 15;

  const FontChain& chain() const { return chain_; }
  FontCache& font_cache() const { return *fonts_; }
  // Rendered glyphs of this shaper's fonts, shared by its drawings.
  GlyphCache& glyph_cache() const { return glyphs_; }
  Font font(int slot, double size) const;
  // Whether the target language is written right to left.
  bool right_to_left() const { return rtl_language_; }

  // The units of a line (or a word) at a size with an outline width.
  ShapedLine shape_line(std::u32string_view line, double size, int stroke_width,
                        Orientation orientation) const;

  // Slots of the fonts the line's letters use (blanks and symbols aside).
  std::vector<int> fonts_used(const ShapedLine& line) const;

  // Shaped words in the cache (for tests and the benchmark).
  std::size_t cache_size() const { return words_.size(); }

 private:
  struct WordKey {
    std::u32string text;
    double size;
    int stroke_width;
    int flags;  // orientation and direction
    bool operator==(const WordKey&) const = default;
  };
  struct WordKeyHash {
    std::size_t operator()(const WordKey& key) const;
  };

  std::shared_ptr<const std::vector<Unit>> shape_word(std::u32string_view word, double size,
                                                      int stroke_width, Orientation orientation,
                                                      bool rtl) const;
  std::vector<Unit> shape_uncached(std::u32string_view word, double size, int stroke_width,
                                   Orientation orientation, bool rtl) const;

  // The opened file of a slot (null when it cannot be read), opened once.
  const FontFile* slot_file(int slot) const;

  struct SlotFile {
    std::once_flag opened;
    std::shared_ptr<const FontFile> file;
  };

  FontChain chain_;
  std::shared_ptr<FontCache> fonts_;
  std::unique_ptr<SlotFile[]> slot_files_;
  bool rtl_language_;
  mutable LruCache<WordKey, std::vector<Unit>, WordKeyHash> words_;
  mutable GlyphCache glyphs_{GLYPH_CACHE_CAPACITY};
};

// Vertical typesetting wants some characters in other forms: Latin "!" and
// "?" as full-width marks, "..." as one ellipsis (turned upright by the
// font's vertical forms).
std::u32string vertical_forms(std::u32string_view text);

// True when `c` stands upright in vertical text (ideographs, kana, Hangul,
// full-width forms); Latin letters and digits are set sideways.
bool upright_in_vertical(char32_t c);

}  // namespace pw::typeset
