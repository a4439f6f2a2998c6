/*
 * Turns typesetting settings into cached renderers fitted to a page's size. settings_for_page is
 * where it comes together: it applies the page's overrides, works out the minimum bubble size in
 * pixels, scales the sizes and then asks get_renderer for a match. get_renderer looks in one
 * process-wide cache under a key made of the inputs, and builds a TextboxRenderer on a miss. The
 * key and generator_settings must cover the same settings, or pages would share a renderer that
 * does not fit them.
 */
#include "typeset/textbox_renderer.hpp"

#include <cmath>

#include "core/language_codes.hpp"
#include "typeset/lru_cache.hpp"

namespace pw::typeset {

namespace {

GeneratorSettings generator_settings(const std::string& character_font_path,
                                     const std::string& symbol_font_path,
                                     const std::optional<std::string>& language,
                                     const config::TextGenConfig& s, int min_bubble_size) {
  GeneratorSettings g;
  g.character_font_path = resolve_font_path(character_font_path);
  // An empty symbol path is not resolved; the generator's own default for that field stays in
  // place.
  if (!symbol_font_path.empty()) g.symbol_font_path = resolve_font_path(symbol_font_path);
  g.initial_font_size = s.initial_font_size;
  g.stroke_width = s.stroke_width;
  g.line_separation_mod = s.line_separation_mod;
  g.space_size_mod = s.space_size_mod;
  g.character_spacing = s.character_spacing;
  g.acceptable_aspect_ratio_difference = s.acceptable_aspect_ratio_difference;
  g.aspect_difference_cutoff = s.aspect_difference_cutoff;
  g.font_size_increment = s.font_size_increment;
  g.min_split_chars = s.min_split_chars;
  g.max_width_oversize_percent = s.max_width_oversize_percent;
  g.text_color = s.text_color;
  g.stroke_color = s.stroke_color;
  g.h_alignment = HAlignment::center;
  g.margins = s.textbox_drawspace_margins;
  g.force_multiple_strokes = wants_multiple_strokes(language);
  g.language = normalize_language_code(language, "en");
  g.vertical_text = s.vertical_text;
  g.vertical_min_aspect = s.vertical_min_aspect;
  g.big_font_cutoff = s.big_font_cutoff;
  // Taken from the parameter, in pixels; the field of the same name in `s` is a fraction of the
  // page's longest side.
  g.min_bubble_size = min_bubble_size;
  g.width_scale = s.w_mult;
  g.height_scale = s.h_mult;
  return g;
}

// Every input that reaches a generator, so equal keys mean equal renderers.
std::string cache_key(const std::string& character_font_path, const std::string& symbol_font_path,
                      const std::optional<std::string>& language, int min_bubble_size,
                      const config::TextGenConfig& s) {
  // A setting newly read by generator_settings has to be added here as well, otherwise two pages
  // differing only in it would get the same renderer. Dumping a JSON array keeps neighbouring
  // values apart, and an absent language (null) differs from an empty one (""). Language and paths
  // go in as given, so two spellings of one language get separate entries.
  const Json key = {character_font_path,
                    symbol_font_path,
                    language ? Json(*language) : Json(),
                    min_bubble_size,
                    s.initial_font_size,
                    s.text_color,
                    s.stroke_width,
                    s.stroke_color,
                    s.line_separation_mod,
                    s.space_size_mod,
                    s.character_spacing,
                    s.acceptable_aspect_ratio_difference,
                    s.aspect_difference_cutoff,
                    s.font_size_increment,
                    s.min_split_chars,
                    s.max_width_oversize_percent,
                    s.w_mult,
                    s.h_mult,
                    s.textbox_drawspace_margins,
                    s.big_font_cutoff,
                    s.vertical_text,
                    s.vertical_min_aspect};
  return key.dump();
}

LruCache<std::string, TextboxRenderer>& renderer_cache() {
  // Allocated once and never deleted, so the cache stays valid for code that still runs while
  // static objects are being destroyed at exit.
  static auto* cache = new LruCache<std::string, TextboxRenderer>(RENDERER_CACHE_CAPACITY);
  return *cache;
}

}  // namespace

TextboxRenderer::TextboxRenderer(const std::string& character_font_path,
                                 const std::string& symbol_font_path,
                                 const std::optional<std::string>& language,
                                 const config::TextGenConfig& settings, int min_bubble_size)
    : test_generator_(generator_settings(character_font_path, symbol_font_path, language, settings,
                                         min_bubble_size)) {}

bool wants_multiple_strokes(const std::optional<std::string>& language) {
  const std::string code = normalize_language_code(language);
  // Chinese comes as zh, zh-cn or zh-tw.
  return code == "ja" || code == "ko" || code == "zh" || code.starts_with("zh-");
}

int round_half_even(double value) {
  // std::round alone takes halves away from zero. Halving first avoids the tie: 2.5 becomes 1.25,
  // rounds to 1 and doubles to 2, while 3.5 becomes 1.75, rounds to 2 and doubles to 4.
  if (std::abs(value - std::trunc(value)) == 0.5)
    return static_cast<int>(2.0 * std::round(value / 2.0));
  return static_cast<int>(std::round(value));
}

config::TextGenConfig scale_to_page(const config::TextGenConfig& settings, int longest_side) {
  const double scale = static_cast<double>(longest_side) / config::TYPESET_REFERENCE_LONGEST_SIDE;
  // Returning early also skips the lower limits below, so a configured font size of 5 stays 5
  // here. Pages of nearly the reference size thus keep identical sizes in their cache keys.
  if (std::abs(scale - 1) <= 0.01) return settings;
  config::TextGenConfig scaled = settings;
  const auto nearest = [scale](double value) { return round_half_even(value * scale); };
  // The limits keep sizes usable on small pages: at scale 0.1 a font size of 20 rounds to 2 and is
  // raised to 8. At scale 1.5 a stroke width of 3 gives 4.5, which rounds to 4.
  scaled.initial_font_size = std::max(8, nearest(settings.initial_font_size));
  scaled.stroke_width = std::max(1, nearest(settings.stroke_width));
  scaled.character_spacing = nearest(settings.character_spacing);
  // Margins, like the character spacing, have no lower limit: a margin of 1 at scale 0.5 rounds to
  // 0.
  for (int& margin : scaled.textbox_drawspace_margins) margin = nearest(margin);
  scaled.big_font_cutoff = std::max(50, nearest(settings.big_font_cutoff));
  return scaled;
}

std::shared_ptr<const TextboxRenderer> get_renderer(const std::string& character_font_path,
                                                    const std::string& symbol_font_path,
                                                    const std::optional<std::string>& language,
                                                    int min_bubble_size,
                                                    const config::TextGenConfig& settings) {
  const std::string key =
      cache_key(character_font_path, symbol_font_path, language, min_bubble_size, settings);
  auto& cache = renderer_cache();
  if (auto found = cache.find(key)) return found;
  // Building opens no file; when two threads race, the first insert wins.
  return cache.insert(
      key, std::make_shared<const TextboxRenderer>(character_font_path, symbol_font_path, language,
                                                   settings, min_bubble_size));
}

PageSettings settings_for_page(int longest_side, const Json& overrides,
                               const std::optional<std::string>& language) {
  PageSettings page;
  // Overrides that are empty or not an object leave a plain copy of the global settings.
  page.settings = overrides.is_object() && !overrides.empty()
                      ? config::text_gen.with_overrides(overrides)
                      : config::text_gen;
  // The cast drops the fraction: 0.05 of a 1999 pixel side is 99.95 and gives 99. page.settings
  // keeps the fraction itself, which scale_to_page does not change.
  page.min_bubble_size = static_cast<int>(page.settings.min_bubble_size * longest_side);
  // Scaling follows the overrides, so an overridden size is also meant for the reference page: 20
  // becomes 30 at scale 1.5. It must precede get_renderer, whose key and generator take the scaled
  // sizes.
  page.settings = scale_to_page(page.settings, longest_side);
  page.renderer =
      get_renderer(page.settings.font_path().string(), page.settings.symb_font_path().string(),
                   language, page.min_bubble_size, page.settings);
  return page;
}

std::size_t renderer_cache_size() {
  return renderer_cache().size();
}

}  // namespace pw::typeset
