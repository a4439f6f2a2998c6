#pragma once

// Taking the source text off the page before the translation is set: the
// text's strokes are found, then filled with the paper's colour where the
// ground around them is flat, or painted in from their surroundings where it
// is textured (screentone, hatching, gradients, art).

#include <opencv2/core.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "page_common/box.hpp"

namespace pw::typeset {

// "auto": fill where flat, paint in elsewhere; "fill": each box painted over
// with its dominant colour, as the page has always been cleaned; "inpaint":
// paint in every block; "model": a learned inpainter when one is placed.
enum class CleaningMode { automatic, fill, inpaint, model };

const char* cleaning_name(CleaningMode mode);
std::optional<CleaningMode> cleaning_from_name(std::string_view name);

// How a textured ground is painted in.
enum class Inpainter { telea, navier_stokes, shift };

// The text of one block: which pixels of `area` (page pixels) are its
// strokes, grown so that antialiasing and outlines go with them.
struct TextMask {
  cv::Rect area;
  cv::Mat mask;  // CV_8UC1 over `area`, 255 on the text

  bool empty() const { return mask.empty() || cv::countNonZero(mask) == 0; }
};

// The strokes inside the box: pixels that stand out from the ground at the
// box's edge, in pieces the size of strokes (screentone dots and specks are
// left), grown by about a twentieth of the box's shorter side.
TextMask text_mask(const cv::Mat& page, const Box& box);

// The colour of the ground around the mask when it is flat (the median of a
// ring of pixels just outside the mask); none when it is textured.
std::optional<cv::Vec3b> flat_ground(const cv::Mat& page, const TextMask& text);

// Paints the mask's pixels in from their surroundings. A shifted copy takes
// no pixel that `page_mask` (page-sized, non-zero on text) marks; empty:
// only the block's own mask is avoided.
void inpaint_text(cv::Mat& page, const TextMask& text, Inpainter how,
                  const cv::Mat& page_mask = cv::Mat());

// A learned inpainter, when the person has placed one.
class MaskPainter {
 public:
  virtual ~MaskPainter() = default;
  // Paints the pixels of `text` on the page in. `page_mask` (page-sized,
  // non-zero on any text) says what else is text, so that none is copied
  // in. False when the painter could not run; the page is then unchanged.
  virtual bool paint(cv::Mat& page, const cv::Mat& page_mask, const TextMask& text) const = 0;
};

// The masks of every box on the page as it is.
std::vector<TextMask> text_masks(const cv::Mat& page, const std::vector<Box>& boxes);

// The area a box's mask covers: the box grown by the mask's margin.
cv::Rect mask_area(const Box& box, const cv::Size& page);

// Cleans the masked text in `mode` (not "fill", which is the compositor's
// own). "auto": flat grounds filled, textured ones painted in by `model`
// when given, else by `how`; "inpaint": every block painted in by `how`;
// "model": every block painted in by `model` (as "auto" without one). A
// block the model cannot paint is painted in by `how`.
void clean_masks(cv::Mat& page, const std::vector<TextMask>& masks, CleaningMode mode,
                 const MaskPainter* model = nullptr, Inpainter how = Inpainter::shift);

// Masks every box on `page` and cleans it; returns the masks used (empty
// ones for boxes without text).
std::vector<TextMask> clean_text(cv::Mat& page, const std::vector<Box>& boxes, CleaningMode mode,
                                 const MaskPainter* model = nullptr,
                                 Inpainter how = Inpainter::shift);

}  // namespace pw::typeset
