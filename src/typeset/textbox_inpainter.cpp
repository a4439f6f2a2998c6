/*
 * Typesets a page in three steps: drawing the bubbles, laying them out and pasting them. Each step
 * goes through run_step, which turns a failure into an InpaintingError carrying the step's name
 * and a trace of nested causes. The overloads taking JSON convert their boxes first and then call
 * the typed ones. typeset_page chains the steps: the bundle from the first feeds the second, whose
 * bubbles and boxes feed the third.
 */
#include "typeset/textbox_inpainter.hpp"

#include <cxxabi.h>

#include <exception>
#include <memory>
#include <typeinfo>

#include "page_common/errors.hpp"
#include "page_common/settings.hpp"

namespace pw::typeset {

namespace {

std::string type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence the std::free deleter. If demangling
  // fails, the raw type name is used; either one is copied into the returned string before the
  // buffer is released.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type.name();
}

// The cause and the causes nested in it, innermost last.
void describe(const std::exception& error, std::string& out) {
  out += type_name(typeid(error)) + ": " + error.what() + "\n";
  // rethrow_if_nested does nothing for an error without a nested cause, which ends the recursion;
  // otherwise it throws the cause, and the handler appends it after the outer error.
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    describe(inner, out);
  } catch (...) {
    out += "unknown failure\n";
  }
}

// Runs one step, turning every failure but our own into an InpaintingError.
template <class Step>
auto run_step(const char* operation, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const InpaintingError&) {
    // Passed on untouched, so it keeps the message, step and traceback it already has instead of
    // being wrapped a second time.
    throw;
  } catch (const std::exception& error) {
    std::string trace = std::string("Traceback (typesetting step ") + operation + "):\n";
    describe(error, trace);
    throw InpaintingError(std::string("Error in ") + operation + ": " + error.what(), operation,
                          Json{{"traceback", trace}});
  } catch (...) {
    throw InpaintingError(std::string("Error in ") + operation + ": unknown failure", operation,
                          Json{{"traceback", std::string("unknown failure in ") + operation}});
  }
}

std::vector<std::optional<Box>> optional_boxes(const std::vector<Box>& boxes) {
  return {boxes.begin(), boxes.end()};
}

// Bubble boxes that may be absent (null) or dictionaries without "xyxy".
std::vector<std::optional<Box>> bubble_boxes_from_json(const Json& boxes) {
  if (!boxes.is_array()) throw BoxConversionError("Expected a list of boxes, got " + boxes.dump());
  std::vector<std::optional<Box>> out;
  for (const auto& box : boxes) {
    // An absent box still gets an entry, so positions keep matching the input list: [null, {},
    // box] gives two empty optionals and then the box.
    const bool absent = box.is_null() || (box.is_object() && !box.contains("xyxy"));
    out.push_back(absent ? std::nullopt : std::optional(box_from_json(box)));
  }
  return out;
}

}  // namespace

Json LaidOutBubbles::boxes_json() const {
  Json list = Json::array();
  for (const Box& box : boxes) list.push_back(box.to_dict());
  return list;
}

// Only presence is tested, so a target_lang that is given but empty still wins over out_lang.
TextboxInpainter::TextboxInpainter(std::optional<std::string> target_lang,
                                   std::optional<std::string> out_lang)
    : target_lang_(target_lang ? std::move(target_lang) : std::move(out_lang)) {
  config::log_print("Textbox Inpainter initialized for local processing.");
}

BubbleBundle TextboxInpainter::render_bubbles(const std::vector<std::string>& texts,
                                              const std::vector<Box>& boxes, int page_width,
                                              int page_height, const Json& overrides) const {
  return run_step("render_bubbles", [&] {
    PageRequest request;
    request.language = target_lang_;
    request.jp_boxes = boxes;
    request.en_text = texts;
    request.params = overrides;
    // Only the longer side is passed on: a 1200 by 1800 page gives 1800.
    return generate_bubble_images_for_manga_page(request, std::max(page_width, page_height));
  });
}

BubbleBundle TextboxInpainter::render_bubbles(const std::vector<std::string>& texts,
                                              const Json& boxes, int page_width, int page_height,
                                              const Json& overrides) const {
  // Conversion has its own run_step under the same name, so a malformed box is reported as a
  // failure of this step too.
  const auto read = run_step("render_bubbles", [&] { return boxes_from_json(boxes); });
  return render_bubbles(texts, read, page_width, page_height, overrides);
}

LaidOutBubbles TextboxInpainter::layout_bubbles(const BubbleBundle& bundle,
                                                const std::vector<Box>& boxes,
                                                const std::vector<std::string>& texts) const {
  return run_step("layout_bubbles", [&] {
    // Must come before the dereference below; run_step turns it into an InpaintingError for
    // layout_bubbles.
    if (!bundle.textbox_renderer) throw std::invalid_argument("The bundle holds no renderer");
    PrunedBubbles pruned =
        prune_bubble_boxes(*bundle.textbox_renderer, boxes, bundle.processed_en_text,
                           bundle.bubble_imgs, bundle.max_overlap_fill_thresh);
    return LaidOutBubbles{std::move(pruned.bubbles), std::move(pruned.boxes), texts};
  });
}

CompositeResult TextboxInpainter::composite_image(
    cv::Mat& page, const std::vector<cv::Mat>& bubbles,
    const std::vector<std::optional<Box>>& bubble_boxes, const std::vector<Box>& source_boxes,
    bool clean, bool return_cleaned) const {
  return run_step("composite_image", [&] {
    return paste_bubbles_on_manga_image(page, bubbles, bubble_boxes, source_boxes, config::inpaint,
                                        clean, return_cleaned);
  });
}

CompositeResult TextboxInpainter::composite_image(cv::Mat& page,
                                                  const std::vector<cv::Mat>& bubbles,
                                                  const Json& bubble_boxes,
                                                  const Json& source_boxes, bool clean,
                                                  bool return_cleaned) const {
  // Both lists are converted before the page is touched, so a box that cannot be read leaves the
  // page unmodified.
  const auto [placed, sources] = run_step("composite_image", [&] {
    return std::pair(bubble_boxes_from_json(bubble_boxes), boxes_from_json(source_boxes));
  });
  return composite_image(page, bubbles, placed, sources, clean, return_cleaned);
}

cv::Mat TextboxInpainter::typeset_page(cv::Mat& page, const std::vector<Box>& boxes,
                                       const std::vector<std::string>& texts,
                                       const Json& overrides) const {
  const BubbleBundle bundle = render_bubbles(texts, boxes, page.cols, page.rows, overrides);
  const LaidOutBubbles laid_out = layout_bubbles(bundle, boxes, texts);
  // The original boxes go along as source boxes beside the laid-out ones, since merging can leave
  // fewer and larger boxes than were given. The defaults apply: cleaning is on, and the finished
  // page rather than the cleaned background is asked for.
  return composite_image(page, laid_out.bubbles, optional_boxes(laid_out.boxes), boxes).image;
}

}  // namespace pw::typeset
