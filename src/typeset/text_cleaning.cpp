#include "typeset/text_cleaning.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

namespace pw::typeset {

namespace {

// A stroke stands out from the ground around it by at least this much.
constexpr int kMinContrast = 40;
// A ring around the text whose grey levels spread less than this is flat.
constexpr double kFlatSpread = 6.0;
// A shifted copy of the ground is used when it matches the ring around the
// text this much better than the ring's own spread; else the text is painted in smoothly.
constexpr double kShiftGain = 0.35;

cv::Mat grey_of(const cv::Mat& image) {
  cv::Mat grey;
  cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

cv::Rect grown(const cv::Rect& rect, int by, const cv::Size& bounds) {
  return cv::Rect(rect.x - by, rect.y - by, rect.width + 2 * by, rect.height + 2 * by) &
         cv::Rect(0, 0, bounds.width, bounds.height);
}

// The pixels of `area` around the mask: the mask grown by `width`, less the mask.
cv::Mat ring_of(const cv::Mat& mask, int width) {
  cv::Mat ring;
  cv::dilate(mask, ring,
             cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * width + 1, 2 * width + 1}));
  ring.setTo(0, mask);
  return ring;
}

// The mask of `text` placed in a larger `area` (which holds text.area).
cv::Mat mask_in(const TextMask& text, const cv::Rect& area) {
  cv::Mat mask = cv::Mat::zeros(area.size(), CV_8UC1);
  text.mask.copyTo(mask(text.area - area.tl()));
  return mask;
}

uchar median_of(std::vector<uchar>& values) {
  const auto middle = values.begin() + static_cast<long>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Copies the masked pixels from a place straight beside the text (across
// or up and down) whose surroundings match the ring around the text best:
// screentone, hatching and gradients repeat along a line. False when no
// place free of text matches better than the ring's own spread, as on a
// noisy ground, where a smooth fill comes closer.
bool shift_fill(cv::Mat& page, const cv::Mat& page_mask, const cv::Rect& work, const cv::Mat& mask,
                const cv::Mat& ring) {
  std::vector<cv::Point> ring_points;
  std::vector<cv::Point> mask_points;
  for (int y = 0; y < work.height; ++y)
    for (int x = 0; x < work.width; ++x) {
      if (ring.at<uchar>(y, x)) ring_points.push_back(work.tl() + cv::Point(x, y));
      if (mask.at<uchar>(y, x)) mask_points.push_back(work.tl() + cv::Point(x, y));
    }
  if (ring_points.empty() || mask_points.empty()) return false;
  // Grey levels of the part of the page any shift below can reach.
  const cv::Rect bounds = cv::boundingRect(mask) + work.tl();
  constexpr int kFurther = 48;
  const cv::Rect inside =
      grown(work, std::max(bounds.width, bounds.height) + kFurther, page.size());
  const cv::Mat window = grey_of(page(inside));
  const auto grey_at = [&](const cv::Point& p) { return window.at<uchar>(p - inside.tl()); };
  double mean = 0;
  for (const cv::Point& p : ring_points) mean += grey_at(p);
  mean /= static_cast<double>(ring_points.size());
  double variance = 0;
  for (const cv::Point& p : ring_points) {
    const double d = grey_at(p) - mean;
    variance += d * d;
  }
  variance /= static_cast<double>(ring_points.size());

  // A copy must match the ring better than the ring's own spread.
  const double good_enough = std::max(kShiftGain * 2 * variance, 4.0);
  std::vector<std::pair<double, cv::Point>> places;
  for (const bool across : {true, false})
    for (const int sign : {-1, 1}) {
      const int longest = (across ? bounds.width : bounds.height) + kFurther;
      for (int d = 2; d <= longest; ++d) {
        const cv::Point shift = across ? cv::Point(sign * d, 0) : cv::Point(0, sign * d);
        // Every masked pixel needs its source on the page; the ring is
        // compared where it has one.
        if (!inside.contains(bounds.tl() + shift) ||
            !inside.contains(bounds.br() - cv::Point(1, 1) + shift))
          break;
        // A place is given up as soon as it cannot match well enough.
        double cost = 0;
        std::size_t compared = 0;
        for (const cv::Point& p : ring_points) {
          if (!inside.contains(p + shift)) continue;
          const double diff = grey_at(p + shift) - grey_at(p);
          cost += diff * diff;
          ++compared;
          if (cost > good_enough * static_cast<double>(ring_points.size())) break;
        }
        if (compared * 5 < ring_points.size() * 3) continue;
        const double per_pixel = cost / static_cast<double>(compared);
        if (per_pixel <= good_enough) places.emplace_back(per_pixel, shift);
      }
    }
  std::sort(places.begin(), places.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& place : places) {
    const cv::Point shift = place.second;
    // The copy must not bring text along.
    const bool clear =
        std::none_of(mask_points.begin(), mask_points.end(),
                     [&](const cv::Point& p) { return page_mask.at<uchar>(p + shift) != 0; });
    if (!clear) continue;
    for (const cv::Point& p : mask_points) page.at<cv::Vec3b>(p) = page.at<cv::Vec3b>(p + shift);
    return true;
  }
  return false;
}

// The grey level of the ground along the box's edge (a band three pixels
// either side of it, as far as `grey` reaches) when that edge is flat; none
// when it is textured.
std::optional<uchar> flat_edge(const cv::Mat& grey, const cv::Rect& box) {
  constexpr int kBand = 3;
  const cv::Rect outer =
      cv::Rect(box.x - kBand, box.y - kBand, box.width + 2 * kBand, box.height + 2 * kBand) &
      cv::Rect(0, 0, grey.cols, grey.rows);
  const cv::Rect core(box.x + kBand, box.y + kBand, std::max(0, box.width - 2 * kBand),
                      std::max(0, box.height - 2 * kBand));
  std::vector<uchar> edge;
  for (int y = outer.y; y < outer.y + outer.height; ++y) {
    const uchar* row = grey.ptr<uchar>(y);
    for (int x = outer.x; x < outer.x + outer.width; ++x)
      if (!core.contains({x, y})) edge.push_back(row[x]);
  }
  if (edge.empty()) return std::nullopt;
  const cv::Mat values(1, static_cast<int>(edge.size()), CV_8UC1, edge.data());
  cv::Scalar mean;
  cv::Scalar spread;
  cv::meanStdDev(values, mean, spread);
  if (spread[0] > 2 * kFlatSpread) return std::nullopt;
  return median_of(edge);
}

}  // namespace

const char* cleaning_name(CleaningMode mode) {
  switch (mode) {
    case CleaningMode::automatic:
      return "auto";
    case CleaningMode::fill:
      return "fill";
    case CleaningMode::inpaint:
      return "inpaint";
    case CleaningMode::model:
      return "model";
  }
  return "auto";
}

std::optional<CleaningMode> cleaning_from_name(std::string_view name) {
  for (const CleaningMode mode :
       {CleaningMode::automatic, CleaningMode::fill, CleaningMode::inpaint, CleaningMode::model})
    if (name == cleaning_name(mode)) return mode;
  return std::nullopt;
}

namespace {

cv::Rect box_on_page(const Box& box, const cv::Size& page) {
  return cv::Rect(box.x1, box.y1, box.width(), box.height()) &
         cv::Rect(0, 0, page.width, page.height);
}

// How far a box's mask reaches past it: about a twentieth of its shorter side.
int mask_growth(const cv::Rect& inner) {
  return std::max(2, std::min(inner.width, inner.height) / 20);
}

}  // namespace

cv::Rect mask_area(const Box& box, const cv::Size& page) {
  const cv::Rect inner = box_on_page(box, page);
  return inner.empty() ? inner : grown(inner, mask_growth(inner), page);
}

TextMask text_mask(const cv::Mat& page, const Box& box) {
  const cv::Rect inner = box_on_page(box, page.size());
  if (inner.width < 3 || inner.height < 3) return {};
  const int shorter = std::min(inner.width, inner.height);
  const int grow = mask_growth(inner);
  TextMask text;
  text.area = mask_area(box, page.size());
  const cv::Mat grey = grey_of(page(text.area));
  cv::Mat ink;
  const std::optional<uchar> ground = flat_edge(grey, inner - text.area.tl());
  if (ground) {
    // On a flat ground the text is whatever stands out from it, strokes of any width.
    cv::Mat distance;
    cv::absdiff(grey, cv::Scalar(*ground), distance);
    ink = distance > kMinContrast;
  } else {
    // The ground under thin strokes, light or dark: closing takes dark strokes
    // away, opening light ones (outlines), each with a kernel wider than a stroke.
    const int k = std::max(5, shorter / 5) | 1;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, {k, k});
    cv::Mat closed;
    cv::Mat opened;
    cv::morphologyEx(grey, closed, cv::MORPH_CLOSE, kernel);
    cv::morphologyEx(grey, opened, cv::MORPH_OPEN, kernel);
    cv::Mat dark;
    cv::Mat light;
    cv::subtract(closed, grey, dark);
    cv::subtract(grey, opened, light);
    // Light strokes that cover most of the box are the ground itself (white
    // paper between dark dots looks light to an opening), not outlines.
    const cv::Rect box = inner - text.area.tl();
    ink = dark > kMinContrast;
    const cv::Mat outlines = light > kMinContrast;
    if (cv::countNonZero(outlines(box)) * 10 < box.area() * 6) ink |= outlines;
  }
  // Only inside the box, and only pieces the size of strokes: screentone
  // dots and specks stay.
  cv::Mat inside = cv::Mat::zeros(ink.size(), CV_8UC1);
  inside(inner - text.area.tl()).setTo(255);
  ink &= inside;
  cv::Mat labels;
  cv::Mat stats;
  cv::Mat centroids;
  const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  // On a flat ground every piece is text (dots and accents too).
  const int smallest = ground ? 1 : std::max(3, shorter / 8);
  std::vector<uchar> keep(static_cast<std::size_t>(count), 0);
  for (int i = 1; i < count; ++i)
    keep[static_cast<std::size_t>(i)] = std::max(stats.at<int>(i, cv::CC_STAT_WIDTH),
                                                 stats.at<int>(i, cv::CC_STAT_HEIGHT)) >= smallest;
  text.mask = cv::Mat::zeros(ink.size(), CV_8UC1);
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    uchar* out = text.mask.ptr<uchar>(y);
    for (int x = 0; x < labels.cols; ++x)
      if (row[x] > 0 && keep[static_cast<std::size_t>(row[x])]) out[x] = 255;
  }
  cv::dilate(text.mask, text.mask,
             cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * grow + 1, 2 * grow + 1}));
  return text;
}

std::optional<cv::Vec3b> flat_ground(const cv::Mat& page, const TextMask& text) {
  if (text.empty()) return std::nullopt;
  const int width = 3;
  const cv::Rect area = grown(text.area, width, page.size());
  const cv::Mat ring = ring_of(mask_in(text, area), width);
  if (cv::countNonZero(ring) == 0) return std::nullopt;
  cv::Scalar mean;
  cv::Scalar spread;
  cv::meanStdDev(grey_of(page(area)), mean, spread, ring);
  if (spread[0] > kFlatSpread) return std::nullopt;
  std::vector<uchar> channels[3];
  for (int y = 0; y < ring.rows; ++y)
    for (int x = 0; x < ring.cols; ++x)
      if (ring.at<uchar>(y, x))
        for (int c = 0; c < 3; ++c)
          channels[c].push_back(page.at<cv::Vec3b>(area.y + y, area.x + x)[c]);
  return cv::Vec3b(median_of(channels[0]), median_of(channels[1]), median_of(channels[2]));
}

void inpaint_text(cv::Mat& page, const TextMask& text, Inpainter how, const cv::Mat& page_mask) {
  if (text.empty()) return;
  const cv::Rect bounds = cv::boundingRect(text.mask) + text.area.tl();
  const int margin = std::max(6, std::min(bounds.width, bounds.height) / 4);
  const cv::Rect work = grown(bounds, margin, page.size());
  const cv::Rect around = grown(text.area, margin, page.size());
  const cv::Mat mask = mask_in(text, around)(work - around.tl());
  if (how == Inpainter::shift) {
    cv::Mat own_mask = page_mask;
    if (own_mask.empty()) {
      own_mask = cv::Mat::zeros(page.size(), CV_8UC1);
      own_mask(text.area).setTo(255, text.mask);
    }
    if (shift_fill(page, own_mask, work, mask, ring_of(mask, margin))) return;
  }
  cv::Mat painted;
  cv::inpaint(page(work), mask, painted, 3,
              how == Inpainter::navier_stokes ? cv::INPAINT_NS : cv::INPAINT_TELEA);
  painted.copyTo(page(work), mask);
}

std::vector<TextMask> text_masks(const cv::Mat& page, const std::vector<Box>& boxes) {
  std::vector<TextMask> masks;
  masks.reserve(boxes.size());
  for (const Box& box : boxes) masks.push_back(text_mask(page, box));
  return masks;
}

void clean_masks(cv::Mat& page, const std::vector<TextMask>& masks, CleaningMode mode,
                 const MaskPainter* model, Inpainter how) {
  cv::Mat page_mask = cv::Mat::zeros(page.size(), CV_8UC1);
  for (const TextMask& text : masks)
    if (!text.empty()) page_mask(text.area).setTo(255, text.mask);
  const bool model_everywhere = mode == CleaningMode::model && model != nullptr;
  for (const TextMask& text : masks) {
    if (text.empty()) continue;
    const bool fill_flat = mode != CleaningMode::inpaint && !model_everywhere;
    const std::optional<cv::Vec3b> ground = fill_flat ? flat_ground(page, text) : std::nullopt;
    if (ground) {
      page(text.area).setTo(cv::Scalar((*ground)[0], (*ground)[1], (*ground)[2]), text.mask);
      continue;
    }
    const bool by_model = model != nullptr && mode != CleaningMode::inpaint;
    if (!by_model || !model->paint(page, page_mask, text)) inpaint_text(page, text, how, page_mask);
  }
}

std::vector<TextMask> clean_text(cv::Mat& page, const std::vector<Box>& boxes, CleaningMode mode,
                                 const MaskPainter* model, Inpainter how) {
  // Every mask is taken from the page as it came, before any block is cleaned.
  std::vector<TextMask> masks = text_masks(page, boxes);
  clean_masks(page, masks, mode, model, how);
  return masks;
}

}  // namespace pw::typeset
