#include "page/page_renderer.hpp"

#include <cmath>
#include <filesystem>

#include "core/utf32.hpp"
#include "page_common/errors.hpp"
#include "page_common/settings.hpp"
#include "typeset/compositing.hpp"
#include "typeset/lru_cache.hpp"
#include "typeset/page_bubbles.hpp"
#include "typeset/text_cleaning.hpp"
#include "typeset/textbox_renderer.hpp"
#include "typeset/worker_pool.hpp"

namespace pw {

namespace {

// About 20 pages of 20 blocks; a bubble is a few hundred kilobytes at most.
constexpr std::size_t BLOCK_CACHE_CAPACITY = 400;

typeset::LruCache<std::string, TypesetBlock>& block_cache() {
  // Allocated once and never destroyed, so it stays usable while the program exits, whatever order
  // other statics are torn down in.
  static auto* cache = new typeset::LruCache<std::string, TypesetBlock>(BLOCK_CACHE_CAPACITY);
  return *cache;
}

// The typesetting settings of one block, through the settings' override map
// for what the map names; stroke width is in page pixels, so it is set after
// the sizes are scaled to the page.
typeset::PageSettings block_settings(const StyleOverrides& overrides, int longest_side,
                                     const std::string& target_lang) {
  // A fixed font size is not put in the map; draw_block applies it when it sets the lines.
  Json map = Json::object();
  if (overrides.font) map["font_name"] = *overrides.font;
  if (overrides.text_color) map["text_color"] = *overrides.text_color;
  if (overrides.stroke_color) map["stroke_color"] = *overrides.stroke_color;
  typeset::PageSettings page;
  page.settings = config::text_gen.with_overrides(map);
  // The setting is a share of the longest side, cut to whole pixels: 0.025 of 1990 gives 49.
  page.min_bubble_size = static_cast<int>(page.settings.min_bubble_size * longest_side);
  page.settings = typeset::scale_to_page(page.settings, longest_side);
  if (overrides.stroke_width) page.settings.stroke_width = *overrides.stroke_width;
  const std::filesystem::path font = page.settings.font_path();
  // With an error code the test does not throw, so a file that cannot be examined counts as not
  // found. Testing before the renderer is fetched gives the person a message that names the font.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(font, ec))
    throw PageDocumentError("Font not found: " + page.settings.font_name);
  page.renderer = typeset::get_renderer(font.string(), page.settings.symb_font_path().string(),
                                        target_lang, page.min_bubble_size, page.settings);
  return page;
}

TypesetBlock draw_block(const PageBlock& block, int longest_side, const std::string& target_lang) {
  const typeset::PageSettings page = block_settings(block.overrides, longest_side, target_lang);
  const typeset::TextBoxGenerator& generator = page.renderer->test_generator();
  TypesetBlock result;
  // Set before the text is looked at, so a block with nothing to draw still reports its font and
  // colours.
  result.style = block_style(page.settings, {});

  std::vector<std::u32string> words;
  for (const auto& word :
       typeset::clean_words(typeset::split_at_blanks(typeset::replace_phrases(block.translation))))
    words.push_back(to_u32(word));
  if (words.empty()) return result;  // nothing to set: the box is only cleaned

  std::pair<double, double> target =
      generator.bubble_target({block.box.width(), block.box.height()});
  // Without a fixed size the generator searches for one that fits the box. With one, only the
  // direction and the line breaks are worked out, and nothing here shrinks the text to the box.
  typeset::FittedText fitted = [&] {
    if (!block.overrides.font_size) return generator.compute_best_fit_fontsize(words, target);
    const typeset::Orientation orientation = generator.sets_vertically(words, target)
                                                 ? typeset::Orientation::vertical
                                                 : typeset::Orientation::horizontal;
    // Columns are broken like lines on a page turned on its side, so the target is turned too: 200
    // x 300 becomes 300 x 200 before its aspect ratio is taken.
    if (orientation == typeset::Orientation::vertical) std::swap(target.first, target.second);
    const typeset::GeneratorSettings& settings = generator.settings();
    typeset::FontManager fonts = typeset::FontManager::from_resolved_paths(
        settings.character_font_path, settings.symbol_font_path, *block.overrides.font_size);
    typeset::TextBlock lines =
        generator.compute_best_lines(words, fonts, compute_aspect_ratio(target), orientation);
    return typeset::FittedText{std::move(fonts), std::move(lines)};
  }();
  // Replaces the first style with the size and direction really used.
  result.style = block_style(page.settings, {fitted.fonts.font_size(), fitted.block.orientation});
  result.bubble = generator.draw_textbox(fitted);
  return result;
}

// Must hold each value draw_block takes from the block and its arguments; one left out would let a
// stale drawing be returned. Only the box's width and height count, not its position. The JSON
// form keeps neighbouring strings apart, whatever characters they contain.
std::string cache_key(const PageBlock& block, int longest_side, const std::string& target_lang) {
  return Json::array({block.translation, block.box.width(), block.box.height(),
                      block.overrides.to_json(), longest_side, target_lang})
      .dump();
}

std::vector<std::shared_ptr<const TypesetBlock>> typeset_all(const PageDocument& document) {
  const int longest_side = std::max(document.width, document.height);
  // A block left as drawn gets an empty result instead of being skipped, so result i still belongs
  // to block i.
  const auto one = [&](std::size_t i) -> std::shared_ptr<const TypesetBlock> {
    if (left_as_drawn(document.blocks[i].role, document.translate_outside))
      return std::make_shared<const TypesetBlock>();
    return typeset_block(document.blocks[i], longest_side, document.target_lang);
  };
  // Cached blocks cost nothing; spread the page over the pool only when it pays.
  if (document.blocks.size() > 3) {
    // Three blocks are set in the loop below, four go to the pool. The workers read `document` by
    // reference, so it must not change until they are done.
    return typeset::run_in_order<std::shared_ptr<const TypesetBlock>>(
        *typeset::typesetting_pool(config::NUM_WORKERS), document.blocks.size(),
        std::function(one));
  }
  std::vector<std::shared_ptr<const TypesetBlock>> blocks;
  for (std::size_t i = 0; i < document.blocks.size(); ++i) blocks.push_back(one(i));
  return blocks;
}

}  // namespace

// draw_block runs only when the key is not cached. The result is shared and const, so it stays
// valid for its holder even after the cache lets it go.
std::shared_ptr<const TypesetBlock> typeset_block(const PageBlock& block, int longest_side,
                                                  const std::string& target_lang) {
  return block_cache().get_or_make(cache_key(block, longest_side, target_lang),
                                   [&] { return draw_block(block, longest_side, target_lang); });
}

BlockStyle block_style(const config::TextGenConfig& settings, const typeset::BubbleFit& fit) {
  BlockStyle style;
  style.font = settings.font_name;
  style.font_size = fit.font_size;
  style.text_color = settings.text_color;
  style.stroke_color = settings.stroke_color;
  style.stroke_width = settings.stroke_width;
  style.direction = fit.orientation == typeset::Orientation::vertical ? "vertical" : "horizontal";
  return style;
}

typeset::TextMask block_text_mask(const cv::Mat& original, const PageBlock& block,
                                  const cv::Mat& drawn_masks) {
  // An unset mask image has size 0 x 0 and so fails the size test; the block then falls back to
  // the mask worked out from the original.
  if (block.mask_edited && drawn_masks.size() == original.size()) {
    const cv::Rect area = typeset::mask_area(block.box, original.size());
    // Any grey above 0 counts as text: the comparison makes a new mask of 0 and 255, in which a
    // faint 1 weighs as much as white.
    return {.area = area, .mask = drawn_masks(area) > 0};
  }
  return typeset::text_mask(original, block.box);
}

cv::Mat render_page(const cv::Mat& original, PageDocument& document, const CleaningAids& aids) {
  // Boxes are in pixels of the document's page size, so on an image of another size they would
  // point at the wrong places.
  if (original.cols != document.width || original.rows != document.height)
    throw PageDocumentError("The page is " + std::to_string(original.cols) + " x " +
                            std::to_string(original.rows) + " pixels but the document is for " +
                            std::to_string(document.width) + " x " +
                            std::to_string(document.height));
  for (std::size_t i = 0; i < document.blocks.size(); ++i)
    check_box_on_page(document.blocks[i].box, document.width, document.height, i);
  std::vector<std::shared_ptr<const TypesetBlock>> typeset;
  try {
    typeset = typeset_all(document);
  } catch (const PageDocumentError&) {
    throw;
  } catch (const std::exception& e) {
    throw InpaintingError(std::string("Error in render_bubbles: ") + e.what(), "render_bubbles");
  }
  std::vector<Box> boxes;
  std::vector<std::optional<Box>> placed;
  std::vector<cv::Mat> bubbles;
  std::vector<typeset::TextMask> masks;
  // An unknown name falls back to automatic here, while from_json refuses it.
  const typeset::CleaningMode cleaning =
      typeset::cleaning_from_name(document.cleaning).value_or(typeset::CleaningMode::automatic);
  const bool fill = cleaning == typeset::CleaningMode::fill;
  // The lists of boxes, places and bubbles grow together, so entry n of each is the same block.
  // Blocks left as drawn enter none of them and are neither cleaned nor pasted over.
  for (std::size_t i = 0; i < typeset.size(); ++i) {
    if (left_as_drawn(document.blocks[i].role, document.translate_outside)) {
      // Clears a style from an earlier drawing, as this time nothing is drawn for the block.
      document.blocks[i].style.reset();
      continue;
    }
    document.blocks[i].style = typeset[i]->style;
    // Masks come from the untouched original. In fill mode none are made, and the paste step is
    // told to fill instead.
    if (!fill) masks.push_back(block_text_mask(original, document.blocks[i], aids.drawn_masks));
    boxes.push_back(document.blocks[i].box);
    placed.emplace_back(document.blocks[i].box);
    // Copying a cv::Mat shares its pixels, so this is still the cached bubble; writing into it
    // would change later pages that reuse it.
    bubbles.push_back(typeset[i]->bubble);
  }
  // Cleaning paints in place, so it works on a copy and the caller's image stays as it was.
  cv::Mat page = original.clone();
  try {
    // Has to come before the paste, or the cleaning would paint over the new text. If either step
    // throws, the styles set above remain in the document.
    if (!fill) typeset::clean_masks(page, masks, cleaning, aids.model);
    return typeset::paste_bubbles_on_manga_image(page, bubbles, placed, boxes, config::inpaint,
                                                 fill)
        .image;
  } catch (const std::exception& e) {
    throw InpaintingError(std::string("Error in composite_image: ") + e.what(), "composite_image");
  }
}

// Counts the drawings held for all pages together, not those of one document.
std::size_t typeset_block_cache_size() {
  return block_cache().size();
}

}  // namespace pw
