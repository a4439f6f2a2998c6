#pragma once

#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace pw {

// A list or dictionary form that cannot be read as a box.
class BoxConversionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A rectangle on the page: left, top, right, bottom edges in pixels, origin at
// the top-left corner. No invariant is enforced: inverted boxes have negative
// sides. When selecting pixels it is half-open (x2 and y2 excluded).
struct Box {
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;

  int width() const { return x2 - x1; }
  int height() const { return y2 - y1; }
  long long area() const { return static_cast<long long>(width()) * height(); }
  std::array<int, 4> xyxy() const { return {x1, y1, x2, y2}; }

  // The list form [x1, y1, x2, y2]; elements past the fourth are ignored.
  static Box from_xyxy(const std::vector<int>& values);
  static Box from_xyxy(const Json& list);
  // The dictionary form {"xyxy": [x1, y1, x2, y2]}; other keys are ignored.
  static Box from_dict(const Json& dict);
  Json to_dict() const;

  bool operator==(const Box&) const = default;
};

// A box given as a Box or as its list form. A dictionary form is refused.
class BoxLike {
 public:
  BoxLike(const Box& box) : box_(box) {}  // NOLINT: implicit by design
  BoxLike(const std::vector<int>& list) : box_(Box::from_xyxy(list)) {}
  BoxLike(std::initializer_list<int> list) : box_(Box::from_xyxy(std::vector<int>(list))) {}
  BoxLike(const Json& list);
  const Box& box() const { return box_; }

 private:
  Box box_;
};

// A box given as a Box or as its dictionary form. A list form is refused.
class BoxDictLike {
 public:
  BoxDictLike(const Box& box) : box_(box) {}  // NOLINT: implicit by design
  BoxDictLike(const Json& dict);
  const Box& box() const { return box_; }

 private:
  Box box_;
};

std::pair<int, int> get_wh_from_xyxy(const BoxLike& box);
std::pair<int, int> compute_w_h_box(const BoxDictLike& box);
long long compute_box_area(const BoxLike& box);
// Intersection area; 0 when the boxes do not overlap or only touch.
long long compute_overlap(const BoxLike& a, const BoxLike& b);
// Intersection over union; 0.0 when the union is 0.
double compute_iou(const BoxLike& a, const BoxLike& b);
// The smallest box holding both (always a new value).
Box merge_box(const BoxLike& a, const BoxLike& b);
// w / h; a height of 0 throws std::domain_error.
double compute_aspect_ratio(std::pair<double, double> wh);
double compute_area_from_wh(std::pair<double, double> wh);
// low + (high - low) / 2, cut toward zero.
int compute_center_value(int low, int high);
// (row, column) of the centre of an image of height h and width w.
std::pair<int, int> get_center(int h, int w);

}  // namespace pw
