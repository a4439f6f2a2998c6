/*
 * Paints over boxes on a page raster, softens the areas that bubbles will cover, lays alpha
 * bubbles on top and optionally rescales the result. paste_bubbles_on_manga_image drives the
 * sequence: clean, blur, paste, resize, each step reading the pixels the one before left. The
 * helpers take views into the page, so what they write lands in the caller's raster without a copy
 * back. The only state kept between calls is the gradient cache, which a mutex guards.
 */
#include "typeset/compositing.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "typeset/bubble_layout.hpp"
#include "typeset/textbox_renderer.hpp"

namespace pw::typeset {

namespace {

// Keyed by rounded height, rounded width, scaling and lower bound. The mutex covers each map
// access; entries are not removed.
struct GradientCache {
  std::mutex mutex;
  std::map<std::tuple<int, int, double, double>, cv::Mat> gradients;
};

// Allocated once and not deleted, so it stays usable while other static objects are being
// destroyed at exit.
GradientCache& gradient_cache() {
  static auto* cache = new GradientCache();
  return *cache;
}

// Halves go up: 14 gives 10 and 15 gives 20. Values below 5 would give 0, so the floor of 10 keeps
// the size usable.
int round_to_tens(int value) {
  return std::max(10, (value + 5) / 10 * 10);
}

// The far edges are exclusive, so x2 may equal the page width, and a box of zero width or height
// passes.
void check_inside(const Box& box, const cv::Mat& page) {
  if (box.x1 < 0 || box.y1 < 0 || box.x2 > page.cols || box.y2 > page.rows || box.x2 < box.x1 ||
      box.y2 < box.y1)
    throw std::out_of_range("Source box [" + std::to_string(box.x1) + ", " +
                            std::to_string(box.y1) + ", " + std::to_string(box.x2) + ", " +
                            std::to_string(box.y2) + "] lies outside the page of " +
                            std::to_string(page.cols) + " x " + std::to_string(page.rows));
}

// Positive margins shrink the box and negative ones enlarge it. With y1 = 100, a height of 50 and
// top and bottom margins of 5, rows 105 to 144 are blurred. Clamping keeps the ranges on the page,
// and a box used up by its margins is left alone.
void blur_under_bubble(cv::Mat& page, const Box& box, const config::InpaintConfig& settings) {
  const auto [top, left, bottom, right] = settings.blur_margin_reduction;
  const int y0 = std::max(0, box.y1 + top);
  const int y1 = std::min(page.rows, box.y1 + box.height() - bottom);
  const int x0 = std::max(0, box.x1 + left);
  const int x1 = std::min(page.cols, box.x1 + box.width() - right);
  if (y1 <= y0 || x1 <= x0) return;
  cv::Mat region = page(cv::Range(y0, y1), cv::Range(x0, x1));
  // Turns the gradient into a 0 or 255 mask that leaves the far corners sharp. For a 100 x 100
  // region and a lower bound of 0.25, pixels beyond about 53 of the 70.7 pixels from centre to
  // corner are not blurred.
  const cv::Mat filter =
      get_cached_gradient(region.rows, region.cols, 1.0, settings.corner_lower_bound) > 0;
  cv::Mat blurred;
  // On a copy, so the border reflects the region's own pixels.
  cv::blur(region.clone(), blurred,
           cv::Size(settings.blur_ksize.first, settings.blur_ksize.second));
  // The region already has the right size and type, so copyTo writes into the page's pixels
  // instead of allocating new ones.
  blurred.copyTo(region, filter);
}

void paste_bubble(cv::Mat& page, const cv::Mat& full_bubble, const Box& box) {
  if (full_bubble.type() != CV_8UC4)
    throw std::invalid_argument("A bubble must have four 8-bit channels (blue, green, red, alpha)");
  const cv::Mat bubble = prune_big_bubble(full_bubble, page);
  if (bubble.empty()) return;
  // Computed from the pruned bubble, so the placement matches the pixels that are actually pasted.
  const Placement pos = compute_bubble_pos(box, bubble);
  const int x1 = std::max(0, pos[0]);
  const int y1 = std::max(0, pos[1]);
  const int x2 = std::min(page.cols, pos[2]);
  const int y2 = std::min(page.rows, pos[3]);
  if (x2 <= x1 || y2 <= y1) return;
  // The part of the bubble that falls on the page, in the bubble's own coordinates. A placement
  // from x = -5 to 45 starts at page column 0 and bubble column 5, and is 45 wide.
  const cv::Rect visible(x1 - pos[0], y1 - pos[1], x2 - x1, y2 - y1);
  cv::Mat region = page(cv::Rect(x1, y1, x2 - x1, y2 - y1));
  blend(bubble(visible), region);
}

}  // namespace

cv::Mat create_rounded_mask(int h, int w, double r) {
  if (r <= 0) return cv::Mat(h, w, CV_8UC1, cv::Scalar(255));
  r = std::min(r, 1.0);
  // For 40 x 100 and r = 0.5 the radius is trunc(0.5 * 40 / 2) = 10. Capping r at 1 keeps opposite
  // corners from overlapping.
  const int c = std::max(static_cast<int>(r * std::min(h, w) / 2), 1);
  cv::Mat mask(h, w, CV_8UC1, cv::Scalar(0));
  const cv::Scalar on(255);
  // The middle columns at full height, then the two side strips between the corners. Points at w
  // or h lie one past the last pixel, and OpenCV clips them.
  cv::rectangle(mask, cv::Point(c, 0), cv::Point(w - c, h), on, cv::FILLED);
  cv::rectangle(mask, cv::Point(0, c), cv::Point(c, h - c), on, cv::FILLED);
  cv::rectangle(mask, cv::Point(w - c, c), cv::Point(w, h - c), on, cv::FILLED);
  const cv::Size axes(c, c);
  // Angles run clockwise on screen because y points down, so 180 to 270 degrees is the top left
  // quarter.
  cv::ellipse(mask, cv::Point(c, c), axes, 0, 180, 270, on, cv::FILLED);
  cv::ellipse(mask, cv::Point(w - c, c), axes, 0, 270, 360, on, cv::FILLED);
  cv::ellipse(mask, cv::Point(w - c, h - c), axes, 0, 0, 90, on, cv::FILLED);
  cv::ellipse(mask, cv::Point(c, h - c), axes, 0, 90, 180, on, cv::FILLED);
  return mask;
}

cv::Mat create_gradient_based_off_distance(int h, int w, double scaling, double lower_bound) {
  cv::Mat gradient(h, w, CV_8UC1);
  const double cy = h / 2.0;
  const double cx = w / 2.0;
  const double d_max = std::hypot(cy, cx);
  for (int y = 0; y < h; ++y) {
    auto* row = gradient.ptr<uchar>(y);
    for (int x = 0; x < w; ++x) {
      double g = d_max == 0 ? 1.0 : 1.0 - std::hypot(y - cy, x - cx) / d_max;
      // The cut comes before scaling: with a bound of 0.25 and a scaling of 2, 0.3 becomes 0.6
      // while 0.2 becomes 0.
      if (g < lower_bound) g = 0;
      g = std::min(g * scaling, 1.0);
      row[x] = static_cast<uchar>(std::clamp(g, 0.0, 1.0) * 255);
    }
  }
  return gradient;
}

// A request for 47 x 123 looks up the 50 x 120 gradient and resizes it. A request whose sizes are
// already tens gets the cached pixels themselves, so callers must not write to the result.
cv::Mat get_cached_gradient(int h, int w, double scaling, double lower_bound) {
  const int rh = round_to_tens(h);
  const int rw = round_to_tens(w);
  cv::Mat gradient;
  {
    GradientCache& cache = gradient_cache();
    std::lock_guard lock(cache.mutex);
    cv::Mat& slot = cache.gradients[{rh, rw, scaling, lower_bound}];
    // Built under the lock, so threads asking for the same key do not compute it twice.
    if (slot.empty()) slot = create_gradient_based_off_distance(rh, rw, scaling, lower_bound);
    // Copies only the header and shares the pixels, which lets the resize below run outside the
    // lock.
    gradient = slot;
  }
  if (rh == h && rw == w) return gradient;
  cv::Mat resized;
  cv::resize(gradient, resized, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
  return resized;
}

cv::Mat create_solid_color(int h, int w, const cv::Vec3b& colour) {
  return cv::Mat(h, w, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
}

cv::Mat prune_big_bubble(const cv::Mat& bubble, const cv::Mat& page) {
  return bubble(cv::Rect(0, 0, std::min(bubble.cols, page.cols), std::min(bubble.rows, page.rows)));
}

std::tuple<int, int, int, int> get_attributes_of_box(const Box& box) {
  return {box.width(), box.height(), box.y1, box.x1};
}

// Colours are taken as not premultiplied by alpha. In integers, a page value of 200 under a bubble
// value of 50 with alpha 128 gives (200 * 127 + 50 * 128) / 255 = 124.
void blend(const cv::Mat& bubble, cv::Mat& region) {
  if (bubble.type() != CV_8UC4 || region.type() != CV_8UC3 || bubble.size() != region.size())
    throw std::invalid_argument("blend needs a BGRA bubble and a BGR region of the same size");
  for (int y = 0; y < region.rows; ++y) {
    const auto* src = bubble.ptr<cv::Vec4b>(y);
    auto* dst = region.ptr<cv::Vec3b>(y);
    for (int x = 0; x < region.cols; ++x) {
      const int a = src[x][3];
      if (a == 0) continue;
      for (int k = 0; k < 3; ++k)
        dst[x][k] = static_cast<uchar>((dst[x][k] * (255 - a) + src[x][k] * a) / 255);
    }
  }
}

// Expects a three-channel 8-bit page and a box inside it, since the row pointers are not checked
// here.
cv::Vec3b dominant_fill_colour(const cv::Mat& page, const Box& box, double threshold) {
  const cv::Vec3b white(255, 255, 255);
  std::vector<std::uint32_t> samples;
  for (int y = box.y1; y < box.y2; y += 2) {
    const auto* row = page.ptr<cv::Vec3b>(y);
    for (int x = box.x1; x < box.x2; x += 2)
      samples.push_back(static_cast<std::uint32_t>(row[x][0]) << 16 |
                        static_cast<std::uint32_t>(row[x][1]) << 8 | row[x][2]);
  }
  if (samples.empty()) return white;
  // Sorting puts equal colours next to each other, so one pass over the runs finds the most
  // frequent.
  std::sort(samples.begin(), samples.end());
  std::uint32_t best = samples.front();
  std::size_t best_count = 0;
  for (std::size_t i = 0; i < samples.size();) {
    std::size_t j = i;
    while (j < samples.size() && samples[j] == samples[i]) ++j;
    if (j - i > best_count) best = samples[i], best_count = j - i;  // ties keep the smaller value
    i = j;
  }
  const cv::Vec3b colour(best >> 16 & 0xFF, best >> 8 & 0xFF, best & 0xFF);
  // For a 10 x 6 box there are 15 samples; a threshold of 0.5 gives trunc(7.5) = 7, so the colour
  // needs at least 8.
  const auto needed = static_cast<std::size_t>(threshold * static_cast<double>(samples.size()));
  const bool bright_enough = std::max({colour[0], colour[1], colour[2]}) >= 40;
  return best_count > needed && bright_enough ? colour : white;
}

void clean_manga_image(cv::Mat& page, const std::vector<Box>& boxes, double pixel_color_thresh,
                       double fill_corner_radius) {
  // Every box is checked before the first is painted, so a bad one throws with the page unchanged.
  for (const Box& box : boxes) check_inside(box, page);
  for (const Box& box : boxes) {
    const auto [w, h, y1, x1] = get_attributes_of_box(box);
    if (w == 0 || h == 0) continue;
    const cv::Mat mask = create_rounded_mask(h, w, fill_corner_radius);
    // Sampled just before painting, so a box that overlaps an earlier one sees that one's fill.
    const cv::Vec3b colour = dominant_fill_colour(page, box, pixel_color_thresh);
    page(cv::Rect(x1, y1, w, h)).setTo(cv::Scalar(colour[0], colour[1], colour[2]), mask);
  }
}

CompositeResult paste_bubbles_on_manga_image(cv::Mat& page, const std::vector<cv::Mat>& bubbles,
                                             const std::vector<std::optional<Box>>& bubble_boxes,
                                             const std::vector<Box>& source_boxes,
                                             const config::InpaintConfig& settings, bool clean,
                                             bool return_cleaned) {
  if (page.type() != CV_8UC3) throw std::invalid_argument("The page must be an 8-bit BGR raster");
  CompositeResult result;
  cv::Mat canvas;
  if (clean) {
    clean_manga_image(page, source_boxes, settings.pixel_color_thresh, settings.fill_corner_radius);
    // Without the clone, canvas shares the page's pixels, and blur and bubbles go into the page.
    // Cloning before the blur keeps the cleaned background free of both.
    canvas = return_cleaned ? page.clone() : page;
    if (settings.blur_ksize.first > 0 && settings.blur_ksize.second > 0)
      for (const auto& box : bubble_boxes)
        if (box) blur_under_bubble(canvas, *box, settings);
  } else {
    canvas = page.clone();
  }
  // After cleaning, this shares pixels with the caller's page; otherwise it is an independent
  // copy.
  if (return_cleaned) result.cleaned = clean ? page : page.clone();

  const std::size_t pairs = std::min(bubbles.size(), bubble_boxes.size());
  for (std::size_t i = 0; i < pairs; ++i)
    if (!bubbles[i].empty() && bubble_boxes[i]) paste_bubble(canvas, bubbles[i], *bubble_boxes[i]);

  // Only the composite is rescaled; the cleaned background keeps the page's size. At exactly 1.0
  // the image is the canvas itself and may share the page's pixels.
  if (settings.scale_value != 1.0) {
    const cv::Size size(std::max(1, round_half_even(canvas.cols * settings.scale_value)),
                        std::max(1, round_half_even(canvas.rows * settings.scale_value)));
    cv::resize(canvas, result.image, size, 0, 0,
               settings.scale_value > 1.0 ? cv::INTER_LINEAR : cv::INTER_AREA);
  } else {
    result.image = canvas;
  }
  return result;
}

}  // namespace pw::typeset
