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

// Cleans every box on `page` itself in `mode` (not "fill", which is the
// compositor's own); the default inpainter serves "model" while no model is
// placed. Returns the masks used (empty ones for boxes without text).
std::vector<TextMask> clean_text(cv::Mat& page, const std::vector<Box>& boxes, CleaningMode mode,
                                 Inpainter how = Inpainter::shift);

}  // namespace pw::typeset
