#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "page_common/box.hpp"
#include "typeset/bubble_layout.hpp"
#include "typeset/compositing.hpp"
#include "typeset/page_bubbles.hpp"

namespace pw::typeset {

// The result of laying bubbles out: the bubbles to paste, their boxes (the
// source boxes or unions of them) and the translated texts exactly as given,
// which no longer line up with the bubbles after a merge.
struct LaidOutBubbles {
  std::vector<cv::Mat> bubbles;
  std::vector<Box> boxes;
  std::vector<std::string> texts;

  // The boxes in their dictionary form, as the page pipeline passes them on.
  Json boxes_json() const;
};

// The typesetting stage: draws one bubble per translated text, merges
// bubbles that cover each other, cleans the source text off the page and
// pastes the bubbles. Every failure leaves a step as an InpaintingError whose
// step names it and whose details hold the cause's trace under "traceback".
// Holds only the language: share it freely between threads.
class TextboxInpainter {
 public:
  // The target language as a display name ("English") or a code; `out_lang`
  // is used only when the first is absent.
  explicit TextboxInpainter(std::optional<std::string> target_lang = std::nullopt,
                            std::optional<std::string> out_lang = std::nullopt);

  const std::optional<std::string>& target_lang() const { return target_lang_; }
  const std::optional<std::string>& out_lang() const { return target_lang_; }

  // Step "render_bubbles". `overrides` are text_gen settings by field name
  // for this page only (an empty object for the defaults).
  BubbleBundle render_bubbles(const std::vector<std::string>& texts, const std::vector<Box>& boxes,
                              int page_width, int page_height,
                              const Json& overrides = Json::object()) const;
  // Step "layout_bubbles".
  LaidOutBubbles layout_bubbles(const BubbleBundle& bundle, const std::vector<Box>& boxes,
                                const std::vector<std::string>& texts) const;
  // Step "composite_image", with the `inpaint` settings. `page` (BGR) is
  // cleaned in place and, unless the cleaned background is asked for, also
  // receives the bubbles.
  CompositeResult composite_image(cv::Mat& page, const std::vector<cv::Mat>& bubbles,
                                  const std::vector<std::optional<Box>>& bubble_boxes,
                                  const std::vector<Box>& source_boxes, bool clean = true,
                                  bool return_cleaned = false) const;

  // The three steps in order for one decoded page; gives the finished page.
  cv::Mat typeset_page(cv::Mat& page, const std::vector<Box>& boxes,
                       const std::vector<std::string>& texts,
                       const Json& overrides = Json::object()) const;

  // Boxes in list or dictionary form, for callers holding JSON.
  BubbleBundle render_bubbles(const std::vector<std::string>& texts, const Json& boxes,
                              int page_width, int page_height,
                              const Json& overrides = Json::object()) const;
  // Bubble boxes in dictionary form; entries that are not boxes are skipped
  // when pasting.
  CompositeResult composite_image(cv::Mat& page, const std::vector<cv::Mat>& bubbles,
                                  const Json& bubble_boxes, const Json& source_boxes,
                                  bool clean = true, bool return_cleaned = false) const;

 private:
  std::optional<std::string> target_lang_;
};

}  // namespace pw::typeset
