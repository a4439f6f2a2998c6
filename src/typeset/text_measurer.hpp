#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "typeset/text_layout.hpp"
#include "typeset/text_shaper.hpp"

namespace pw::typeset {

// The width of one unit of a line (a cluster, a joined word or a blank),
// outline included, character spacing not.
struct UnitWidth {
  int width = 0;
  bool blank = false;
  bool operator==(const UnitWidth&) const = default;
};

// What one line of a text block needs: its height before the line
// separation factor (outline included) and where its baseline lies below
// the line's top.
struct LineMetrics {
  int height = 0;
  int ascent = 0;
};

// The units of every line of a block and the block's line metrics.
struct BlockMeasure {
  std::vector<std::vector<UnitWidth>> lines;
  LineMetrics metrics;
};

// Where layout gets its measurements. The product shapes with HarfBuzz over
// its font chain; tests give layout exact, made-up widths.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // Units of `text` in display order.
  virtual std::vector<UnitWidth> unit_widths(const FontManager& fonts, std::u32string_view text,
                                             int stroke_width, Orientation orientation) const = 0;
  // The line height of a block of these lines (none: the text font alone).
  virtual LineMetrics line_metrics(const FontManager& fonts,
                                   const std::vector<std::u32string>& lines, int stroke_width,
                                   Orientation orientation) const = 0;
  // Both of the above for a block of lines.
  virtual std::shared_ptr<const BlockMeasure> measure_block(
      const FontManager& fonts, const std::vector<std::u32string>& lines, int stroke_width,
      Orientation orientation) const;
};

// Measures with a TextShaper. Horizontal lines: the text font's rule (the
// lowest ink of ALPHABET below its ascender line) with the baseline at the
// highest ascender of the fonts the lines use, so that every font shares
// one baseline and fits. Vertical columns: the widest ascender-to-descender
// height of the fonts used.
class ShapingMeasurer final : public TextMeasurer {
 public:
  explicit ShapingMeasurer(std::shared_ptr<const TextShaper> shaper,
                           std::size_t block_capacity = BLOCK_CACHE_CAPACITY)
      : shaper_(std::move(shaper)), blocks_(block_capacity) {}
  // The size search measures the same lines at every size step: blocks are
  // kept, so a page typeset again finds them.
  static constexpr std::size_t BLOCK_CACHE_CAPACITY = 1 << 13;

  std::vector<UnitWidth> unit_widths(const FontManager& fonts, std::u32string_view text,
                                     int stroke_width, Orientation orientation) const override;
  LineMetrics line_metrics(const FontManager& fonts, const std::vector<std::u32string>& lines,
                           int stroke_width, Orientation orientation) const override;
  std::shared_ptr<const BlockMeasure> measure_block(const FontManager& fonts,
                                                    const std::vector<std::u32string>& lines,
                                                    int stroke_width,
                                                    Orientation orientation) const override;

  const TextShaper& shaper() const { return *shaper_; }

 private:
  struct BlockKey {
    std::u32string lines;  // joined by line feeds
    double size;
    int stroke_width;
    Orientation orientation;
    bool operator==(const BlockKey&) const = default;
  };
  struct BlockKeyHash {
    std::size_t operator()(const BlockKey& key) const;
  };

  std::shared_ptr<const TextShaper> shaper_;
  mutable LruCache<BlockKey, BlockMeasure, BlockKeyHash> blocks_;
};

}  // namespace pw::typeset
