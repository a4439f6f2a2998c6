/*
 * Reads boxes from lists and dictionaries and does the geometry on them: sizes, overlap, union and
 * centres. The JSON forms funnel into the vector overload of from_xyxy, and the BoxLike and
 * BoxDictLike wrappers convert at the call, so the geometry functions work on a finished Box.
 * Malformed input therefore fails with BoxConversionError before any arithmetic starts.
 */
#include "page_common/box.hpp"

#include <algorithm>

namespace pw {

Box Box::from_xyxy(const std::vector<int>& values) {
  if (values.size() < 4)
    throw BoxConversionError("A box needs four values [x1, y1, x2, y2], got " +
                             std::to_string(values.size()));
  return Box{values[0], values[1], values[2], values[3]};
}

Box Box::from_xyxy(const Json& list) {
  if (!list.is_array())
    throw BoxConversionError("A box list form must be a list, got " + list.dump());
  if (list.size() < 4)
    throw BoxConversionError("A box needs four values [x1, y1, x2, y2], got " + list.dump());
  std::vector<int> values;
  for (std::size_t i = 0; i < 4; ++i) {
    // Checked before get<int>() so that a wrong element type is reported as a BoxConversionError
    // showing the whole list.
    if (!list[i].is_number())
      throw BoxConversionError("A box value is not a number: " + list.dump());
    values.push_back(list[i].get<int>());
  }
  return from_xyxy(values);
}

Box Box::from_dict(const Json& dict) {
  if (!dict.is_object() || !dict.contains("xyxy"))
    throw BoxConversionError("A box dictionary form needs the key 'xyxy', got " + dict.dump());
  // The value passes through the JSON overload, so it gets the same list, length and number checks
  // as a bare list.
  return from_xyxy(dict["xyxy"]);
}

Json Box::to_dict() const {
  return Json{{"xyxy", {x1, y1, x2, y2}}};
}

BoxLike::BoxLike(const Json& list) {
  // Only dictionaries need refusing here, for a clearer message; from_xyxy rejects the other
  // values that are not lists.
  if (list.is_object())
    throw BoxConversionError("Expected a box or its list form, got a dictionary: " + list.dump());
  box_ = Box::from_xyxy(list);
}

BoxDictLike::BoxDictLike(const Json& dict) {
  if (!dict.is_object())
    throw BoxConversionError("Expected a box or its dictionary form, got " + dict.dump());
  box_ = Box::from_dict(dict);
}

std::pair<int, int> get_wh_from_xyxy(const BoxLike& box) {
  return {box.box().width(), box.box().height()};
}

std::pair<int, int> compute_w_h_box(const BoxDictLike& box) {
  return {box.box().width(), box.box().height()};
}

long long compute_box_area(const BoxLike& box) {
  return box.box().area();
}

long long compute_overlap(const BoxLike& first, const BoxLike& second) {
  const Box& a = first.box();
  const Box& b = second.box();
  // Widened to long long before subtracting, so distant edges cannot overflow int. For [0, 0, 10,
  // 10] and [5, 5, 15, 15], w and h are both 5.
  const long long w = static_cast<long long>(std::min(a.x2, b.x2)) - std::max(a.x1, b.x1);
  const long long h = static_cast<long long>(std::min(a.y2, b.y2)) - std::max(a.y1, b.y1);
  // Each side is tested by itself because two negative gaps would multiply to a positive area: -3
  // by -3 would give 9.
  return w < 0 || h < 0 ? 0 : w * h;
}

double compute_iou(const BoxLike& a, const BoxLike& b) {
  const long long intersection = compute_overlap(a, b);
  // The shared area is counted in both boxes, so it is taken off once: 100 + 100 - 25 = 175, and
  // the result is 25 / 175, about 0.14.
  const long long union_area = a.box().area() + b.box().area() - intersection;
  return union_area == 0 ? 0.0
                         : static_cast<double>(intersection) / static_cast<double>(union_area);
}

Box merge_box(const BoxLike& first, const BoxLike& second) {
  const Box& a = first.box();
  const Box& b = second.box();
  return Box{std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2),
             std::max(a.y2, b.y2)};
}

double compute_aspect_ratio(std::pair<double, double> wh) {
  if (wh.second == 0) throw std::domain_error("division by zero");
  return wh.first / wh.second;
}

double compute_area_from_wh(std::pair<double, double> wh) {
  return wh.first * wh.second;
}

int compute_center_value(int low, int high) {
  // The difference is taken in double so it cannot overflow int. The cut applies to the half, not
  // the sum: low 10 and high 5 give 10 - 2 = 8.
  return low + static_cast<int>((static_cast<double>(high) - low) / 2.0);
}

std::pair<int, int> get_center(int h, int w) {
  return {static_cast<int>(h / 2.0), static_cast<int>(w / 2.0)};
}

}  // namespace pw
