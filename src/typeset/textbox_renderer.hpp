#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "page_common/settings.hpp"
#include "typeset/text_box_generator.hpp"

namespace pw::typeset {

// The object through which the stage draws bubbles: one text box generator
// built from resolved typesetting settings. Immutable and shared between
// pages and threads.
class TextboxRenderer {
 public:
  // Paths are resolved as font paths are (absolute ones stay). Opens no file.
  TextboxRenderer(const std::string& character_font_path, const std::string& symbol_font_path,
                  const std::optional<std::string>& language, const config::TextGenConfig& settings,
                  int min_bubble_size);
  TextboxRenderer(const TextboxRenderer&) = delete;
  TextboxRenderer& operator=(const TextboxRenderer&) = delete;

  cv::Mat create_bubble_img(const std::vector<std::string>& words,
                            std::pair<int, int> box_size) const {
    return test_generator_.create_bubble_img(words, box_size);
  }
  cv::Size bubble_size(const std::vector<std::string>& words, std::pair<int, int> box_size) const {
    return test_generator_.bubble_size(words, box_size);
  }
  const TextBoxGenerator& test_generator() const { return test_generator_; }

 private:
  TextBoxGenerator test_generator_;
};

// True for Japanese, Korean and Chinese targets (names or codes), whose
// outlines are drawn as a series of widths.
bool wants_multiple_strokes(const std::optional<std::string>& language);

// The nearest integer, halves going to the even neighbour.
int round_half_even(double value);

// The record with its sizes scaled for a page whose longest side is
// `longest_side` (unchanged within 1 % of the reference side).
config::TextGenConfig scale_to_page(const config::TextGenConfig& settings, int longest_side);

// The cached renderer for these inputs, built on a miss. One key yields one
// renderer however many threads ask. Each renderer owns its font, shaping
// and glyph caches, so the cache keeps the RENDERER_CACHE_CAPACITY most
// recently used (a page holds on to its own while it is typeset).
inline constexpr std::size_t RENDERER_CACHE_CAPACITY = 32;
std::shared_ptr<const TextboxRenderer> get_renderer(const std::string& character_font_path,
                                                    const std::string& symbol_font_path,
                                                    const std::optional<std::string>& language,
                                                    int min_bubble_size,
                                                    const config::TextGenConfig& settings);

// The settings of one page: the overrides applied to a copy of `text_gen`
// (keys naming no field are ignored), the minimum bubble size in pixels, the
// sizes scaled to the page, and the page's renderer.
struct PageSettings {
  config::TextGenConfig settings;
  int min_bubble_size = 0;
  std::shared_ptr<const TextboxRenderer> renderer;
};
PageSettings settings_for_page(int longest_side, const Json& overrides,
                               const std::optional<std::string>& language);

// Renderers in the cache (for tests).
std::size_t renderer_cache_size();

}  // namespace pw::typeset
