#pragma once

#include <cstddef>
#include <string_view>

#include "typeset/font_cache.hpp"
#include "typeset/glyph_raster.hpp"

namespace pw::typeset {

// Where layout gets its measurements. The product measures with FreeType
// through a cache; tests give layout exact, made-up widths.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // (width, height) of `text` drawn with `font` at the origin with the
  // top-left anchor and an outline of `stroke_width` pixels.
  virtual TextSize measure(const Font& font, std::u32string_view text, int stroke_width) const = 0;
};

// The process-wide FreeType measurer. Its results are kept in one cache keyed
// by (font path, size, text, stroke width) that is never cleared; lookups and
// inserts may come from any thread.
const TextMeasurer& freetype_measurer();

// Entries in that cache (for tests and the benchmark).
std::size_t measurement_cache_size();

}  // namespace pw::typeset
