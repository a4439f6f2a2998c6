/*
 * Turns a page's translated texts into bubble images, with the words, sizes and directions used.
 * Settings and renderer are resolved first, then all texts are cut into words, and only then are
 * bubbles drawn, since drawing reads the finished word lists. The box conversions and
 * do_gen_textbox stand apart from that path.
 */
#include "typeset/page_bubbles.hpp"

#include <string_view>

#include "page_common/settings.hpp"
#include "typeset/worker_pool.hpp"

namespace pw::typeset {

namespace {

// Scans once from left to right and does not look at replaced text again, so four blanks become
// two when pairs are halved. `find` must not be empty, or the scan would not advance.
std::string replace_all(std::string_view text, std::string_view find, std::string_view with) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(find, from)) != std::string_view::npos;
       from = at + find.size()) {
    out.append(text, from, at - from);
    out += with;
  }
  out.append(text, from);
  return out;
}

}  // namespace

Box box_from_json(const Json& box) {
  return box.is_object() ? Box::from_dict(box) : Box::from_xyxy(box);
}

std::vector<Box> boxes_from_json(const Json& boxes) {
  if (!boxes.is_array()) throw BoxConversionError("Expected a list of boxes, got " + boxes.dump());
  std::vector<Box> out;
  for (const auto& box : boxes) out.push_back(box_from_json(box));
  return out;
}

std::string replace_phrases(std::string text) {
  static const std::pair<std::string_view, std::string_view> steps[] = {
      {"...", " ..."}, {"<", " <"}, {">", "> "}, {"[", " ["}, {"]", "] "}, {"  ", " "}, {"-", "- "},
  };
  // The order matters: "Wait ...[No]" gains a second blank before the dots, which the halving step
  // then removes. Hyphens come after it, so "a - b" ends as "a -  b" and yields an empty word.
  for (const auto& [find, with] : steps) text = replace_all(text, find, with);
  return text;
}

std::vector<std::string> split_at_blanks(const std::string& text) {
  std::vector<std::string> words;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(' ', from)) != std::string::npos; from = at + 1)
    words.push_back(text.substr(from, at - from));
  // The rest is added even when empty, so an empty text gives one empty word.
  words.push_back(text.substr(from));
  return words;
}

cv::Mat do_gen_textbox(const Box& box, const std::vector<std::string>& words,
                       const TextboxRenderer& renderer) {
  return renderer.create_bubble_img(words, {box.width(), box.height()});
}

BubbleBundle generate_bubble_images_for_manga_page(const PageRequest& request, int longest_side) {
  const PageSettings page = settings_for_page(
      longest_side, request.params.is_null() ? Json::object() : request.params, request.language);
  BubbleBundle bundle;
  bundle.textbox_renderer = page.renderer;
  bundle.settings = page.settings;
  bundle.max_overlap_fill_thresh = page.settings.max_overlap_fill_thresh;
  for (const auto& text : request.en_text)
    bundle.processed_en_text.push_back(split_at_blanks(replace_phrases(text)));

  // With 5 boxes and 3 texts, 3 bubbles are drawn. Surplus texts keep their word lists, so
  // processed_en_text may be longer than bubble_imgs.
  const std::size_t pairs = std::min(request.jp_boxes.size(), bundle.processed_en_text.size());
  // May run on several threads at once: it reads the request and the word lists and changes
  // neither.
  const auto draw = [&](std::size_t i) {
    const Box& box = request.jp_boxes[i];
    return page.renderer->test_generator().create_fitted_bubble(bundle.processed_en_text[i],
                                                                {box.width(), box.height()});
  };
  std::vector<FittedBubble> drawn;
  // Boxes are counted here, not pairs: 5 boxes with one text still use the pool.
  if (request.jp_boxes.size() > 3) {
    drawn = run_in_order<FittedBubble>(*typesetting_pool(config::NUM_WORKERS), pairs,
                                       std::function(draw));
  } else {
    for (std::size_t i = 0; i < pairs; ++i) drawn.push_back(draw(i));
  }
  // Both lists grow together, so an index means the same bubble in each.
  for (FittedBubble& bubble : drawn) {
    bundle.bubble_imgs.push_back(std::move(bubble.image));
    bundle.fits.push_back({bubble.font_size, bubble.orientation});
  }
  return bundle;
}

}  // namespace pw::typeset
