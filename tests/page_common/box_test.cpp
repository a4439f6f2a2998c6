/*
 * Pins down the box arithmetic that merging and cropping rest on: overlap, union, centres, the two
 * JSON forms and image cuts. Degenerate boxes (empty, inverted, touching) have fixed results here,
 * so a change in rounding or clamping shows up as a failed case.
 */
#include "page_common/box.hpp"

#include <gtest/gtest.h>

#include "page_common/image_codec.hpp"

namespace pw {
namespace {

TEST(Box, OverlapAndIouFollowTheFormulas) {
  const struct {
    Box a, b;
    long long overlap;
    double iou;
  } cases[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 100, 1.0},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, 0, 0.0},  // touching edges
      {{0, 0, 10, 10}, {5, 5, 15, 15}, 25, 25.0 / 175},
      {{3, 3, 3, 3}, {3, 3, 3, 3}, 0, 0.0},      // union 0, no division
      {{10, 10, 0, 0}, {0, 0, 10, 10}, 0, 0.0},  // inverted: area 100, no overlap
      {{0, 0, 100, 100}, {90, 0, 190, 100}, 1000, 1000.0 / 19000},
  };
  // For the boxes shifted by 5, the overlap is 5 x 5 = 25 and the union 100 + 100 - 25 = 175.
  for (const auto& c : cases) {
    EXPECT_EQ(compute_overlap(c.a, c.b), c.overlap);
    EXPECT_DOUBLE_EQ(compute_iou(c.a, c.b), c.iou);
  }
  // Both sides are -10 and their product is positive, so the area alone does not reveal an
  // inverted box.
  EXPECT_EQ(Box({10, 10, 0, 0}).area(), 100);
  EXPECT_EQ(merge_box(Box{1, 2, 3, 4}, Box{1, 2, 3, 4}), (Box{1, 2, 3, 4}));
  // The result takes the smaller first corner and the larger second one, coordinate by coordinate,
  // so it can be larger than both inputs.
  EXPECT_EQ(merge_box({0, 5, 10, 6}, {2, 1, 4, 9}), (Box{0, 1, 10, 9}));
}

TEST(Box, ListAndDictionaryFormsAreNotInterchangeable) {
  const Box box{10, 20, 110, 60};
  EXPECT_EQ(box.to_dict(), Json::parse(R"({"xyxy":[10,20,110,60]})"));
  EXPECT_EQ(Box::from_dict(box.to_dict()), box);
  // Values after the fourth are ignored, as are other keys in a dictionary; fewer than four values
  // throw.
  EXPECT_EQ(Box::from_xyxy(std::vector<int>{1, 2, 3, 4, 99}), (Box{1, 2, 3, 4}));
  EXPECT_EQ(Box::from_dict(Json::parse(R"({"xyxy":[1,2,3,4],"score":0.9})")), (Box{1, 2, 3, 4}));
  EXPECT_EQ(compute_box_area(Json::parse("[0,0,4,5]")), 20);
  EXPECT_EQ(compute_w_h_box(Json::parse(R"({"xyxy":[0,0,4,5]})")), std::make_pair(4, 5));
  EXPECT_EQ(get_wh_from_xyxy(box), std::make_pair(100, 40));

  EXPECT_THROW(compute_box_area(box.to_dict()), BoxConversionError);
  EXPECT_THROW(compute_w_h_box(Json::parse("[0,0,4,5]")), BoxConversionError);
  EXPECT_THROW(Box::from_xyxy(std::vector<int>{1, 2, 3}), BoxConversionError);
  EXPECT_THROW(Box::from_dict(Json::parse(R"({"box":[1,2,3,4]})")), BoxConversionError);
}

TEST(Box, SmallArithmetic) {
  EXPECT_DOUBLE_EQ(compute_aspect_ratio({3.0, 2.0}), 1.5);
  EXPECT_THROW(compute_aspect_ratio({3.0, 0.0}), std::domain_error);
  EXPECT_DOUBLE_EQ(compute_area_from_wh({2.5, 4.0}), 10.0);
  const struct {
    int low, high, center;
  } centers[] = {{3, 8, 5}, {0, 7, 3}, {0, -3, -1}, {4, 4, 4}};
  // Halves are cut towards zero: 0 and -3 give -1, where rounding down would give -2.
  for (const auto& c : centers) EXPECT_EQ(compute_center_value(c.low, c.high), c.center);
  EXPECT_EQ(get_center(5, 7), std::make_pair(2, 3));
  EXPECT_EQ(get_center(1, 1), std::make_pair(0, 0));
}

TEST(Box, CropsAreViewsCutBackToTheImage) {
  cv::Mat image(20, 30, CV_8UC3, cv::Scalar(1, 2, 3));
  // The image is 30 wide and 20 high, so x2 = 40 and y2 = 25 are cut back, leaving 25 x 10. A box
  // without width, or an inverted one, gives an empty crop instead of an error.
  cv::Mat crop = crop_cv2(image, Box{5, 10, 40, 25});
  EXPECT_EQ(crop.size(), cv::Size(25, 10));
  crop.setTo(cv::Scalar(9, 9, 9));
  EXPECT_EQ(image.at<cv::Vec3b>(10, 5), cv::Vec3b(9, 9, 9));  // shares the pixels
  EXPECT_TRUE(crop_cv2(image, Box{5, 5, 5, 10}).empty());
  EXPECT_TRUE(crop_cv2(image, Box{8, 5, 4, 10}).empty());
  EXPECT_EQ(crop_cv2(cv::Mat(4, 4, CV_8UC1), Box{0, 0, 2, 3}).size(), cv::Size(2, 3));
}

}  // namespace
}  // namespace pw
