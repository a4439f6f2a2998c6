#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <tuple>
#include <vector>

#include "page_common/box.hpp"
#include "page_common/settings.hpp"

namespace pw::typeset {

// A mask of h x w (CV_8UC1, 0 or 255): a rectangle over the whole box with
// circular corners of radius max(trunc(min(r, 1) * min(h, w) / 2), 1), drawn
// as OpenCV's filled rectangles and elliptic sectors do; all 255 for r <= 0.
cv::Mat create_rounded_mask(int h, int w, double r);

// A radial gradient (CV_8UC1): 1 at the centre falling linearly to 0 at the
// corners, cut to 0 below `lower_bound`, times `scaling` (at most 1), as
// trunc(g * 255).
cv::Mat create_gradient_based_off_distance(int h, int w, double scaling, double lower_bound);
// The same through a process-wide cache of gradients whose sizes are rounded
// to tens (at least 10); other sizes are resized from it bilinearly.
cv::Mat get_cached_gradient(int h, int w, double scaling, double lower_bound);

// A raster of h x w pixels of one colour (blue, green, red).
cv::Mat create_solid_color(int h, int w, const cv::Vec3b& colour);
// At most the page's width and height of a bubble, keeping its left columns
// and top rows (a view).
cv::Mat prune_big_bubble(const cv::Mat& bubble, const cv::Mat& page);
// (width, height, y1, x1).
std::tuple<int, int, int, int> get_attributes_of_box(const Box& box);

// Lays a BGRA bubble over a BGR page region of the same size:
// page = trunc(page * (1 - a) + bubble * a), a = alpha / 255, computed exactly.
void blend(const cv::Mat& bubble, cv::Mat& region);

// The fill colour of a box: its dominant colour when that colour's count
// among every second row and column exceeds trunc(threshold * samples) and
// one of its channels reaches 40; white otherwise. Ties go to the smaller
// packed value (blue * 65536 + green * 256 + red).
cv::Vec3b dominant_fill_colour(const cv::Mat& page, const Box& box, double threshold);

// Paints every source box with its fill colour through its rounded mask, in
// order, on `page` itself. Throws std::out_of_range for a box that is
// inverted or reaches outside the page.
void clean_manga_image(cv::Mat& page, const std::vector<Box>& boxes, double pixel_color_thresh,
                       double fill_corner_radius);

struct CompositeResult {
  cv::Mat image;
  cv::Mat cleaned;  // the cleaned background, when asked for
};

// Cleans the source boxes (on `page` itself), blurs under the bubble boxes
// when both blur_ksize values are positive, pastes every bubble centred on
// its box (clipped to the page), then rescales by scale_value. With the
// cleaned background asked for, the bubbles go on a copy and `page` keeps
// the cleaned background; with cleaning off, `page` is not touched. Absent
// boxes and empty bubbles are skipped; pairs end with the shorter list.
CompositeResult paste_bubbles_on_manga_image(cv::Mat& page, const std::vector<cv::Mat>& bubbles,
                                             const std::vector<std::optional<Box>>& bubble_boxes,
                                             const std::vector<Box>& source_boxes,
                                             const config::InpaintConfig& settings,
                                             bool clean = true, bool return_cleaned = false);

}  // namespace pw::typeset
