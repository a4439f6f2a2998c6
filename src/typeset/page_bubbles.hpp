#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "page_common/box.hpp"
#include "typeset/textbox_renderer.hpp"

namespace pw::typeset {

// What one page asks of bubble generation.
struct PageRequest {
  std::optional<std::string> language;  // the target language as the stage received it
  std::vector<Box> jp_boxes;            // boxes of the source text, in page order
  std::vector<std::string> en_text;     // one translated text per box
  Json params = Json::object();         // text_gen overrides by field name
};

// The size and direction a bubble was set at.
struct BubbleFit {
  double font_size = 0;
  Orientation orientation = Orientation::horizontal;
};

// Everything bubble layout needs from bubble generation, and how each bubble
// was set.
struct BubbleBundle {
  std::shared_ptr<const TextboxRenderer> textbox_renderer;
  config::TextGenConfig settings;                           // the page's, sizes scaled
  std::vector<cv::Mat> bubble_imgs;                         // one per (box, text) pair
  std::vector<BubbleFit> fits;                              // one per bubble
  std::vector<std::vector<std::string>> processed_en_text;  // one word list per text
  double max_overlap_fill_thresh = 0.3;
};

// A box that arrives in its dictionary form {"xyxy": [...]} or its list form
// [x1, y1, x2, y2], and a list of such boxes. Throw BoxConversionError.
Box box_from_json(const Json& box);
std::vector<Box> boxes_from_json(const Json& boxes);

// Spaces a text out for cutting into words: an ellipsis and brackets become
// words of their own, double blanks are halved once, and every hyphen ends
// its word.
std::string replace_phrases(std::string text);
// The text cut at every single blank; neighbouring blanks give empty words.
std::vector<std::string> split_at_blanks(const std::string& text);

// One bubble raster: the renderer's bubble for the words and the box's size.
cv::Mat do_gen_textbox(const Box& box, const std::vector<std::string>& words,
                       const TextboxRenderer& renderer);

// Resolves the page's renderer, prepares every text's words and draws one
// bubble per (box, text) pair, the pairs ending with the shorter list. More
// than 3 boxes are drawn on the shared pool of NUM_WORKERS threads; results
// keep the input order, and the first failure in input order is thrown.
BubbleBundle generate_bubble_images_for_manga_page(const PageRequest& request, int longest_side);

}  // namespace pw::typeset
