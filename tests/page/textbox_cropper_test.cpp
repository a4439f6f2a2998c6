/*
 * Checks how text box records become crops of a page: widening, filtering, merging, and the
 * reporting of failures. The geometry cases go through records, which turns corner lists into
 * JSON, and crop_boxes, which crops a black page of the given size and keeps only the resulting
 * boxes. Page content plays no part there, only its size. The last two tests call the cropper
 * directly to look at the crops, the printed line and the errors.
 */
#include "page/textbox_cropper.hpp"

#include <gtest/gtest.h>

#include "page_common/errors.hpp"
#include "page_common/image_codec.hpp"

namespace pw {
namespace {

using Boxes = std::vector<std::array<int, 4>>;

Json records(const Boxes& boxes) {
  Json list = Json::array();
  for (const auto& b : boxes) list.push_back(Box{b[0], b[1], b[2], b[3]}.to_dict());
  return list;
}

// The constructor prints a line, so stdout is captured around it and the text dropped. The capture
// must end before the next one starts, as GoogleTest allows one at a time.
Boxes crop_boxes(int width, int height, const Boxes& boxes, const Json& params = Json::object()) {
  testing::internal::CaptureStdout();
  TextboxCropper cropper;
  testing::internal::GetCapturedStdout();
  return cropper.crop(cv::Mat(height, width, CV_8UC3, cv::Scalar::all(0)), records(boxes), params)
      .crop_boxes;
}

// The second box is 10 wide and is dropped although margins would make it 14 (985 to 999), so size
// is judged before widening. The third is held to the last pixel: 998 + 5 gives 999, and 799 + 5
// stays 799.
TEST(TextboxCropper, WidensFiltersAndMergesAsInTheWorkedExample) {
  // Page 1000 x 800: margins of 5 pixels.
  EXPECT_EQ(crop_boxes(1000, 800, {{100, 50, 180, 300}, {990, 10, 1000, 60}, {900, 700, 998, 799}}),
            (Boxes{{95, 45, 185, 305}, {895, 695, 999, 799}}));
  const Json no_margin{{"x_margin", 0}, {"y_margin", 0}};
  // Overlap 10 x 100 = 1000 over a union of 19000 is 5.3 %, above the 4 % limit. With 5 shared
  // columns it is 500 / 19500 = 2.6 %, and the boxes stay apart.
  EXPECT_EQ(crop_boxes(1000, 800, {{0, 0, 100, 100}, {90, 0, 190, 100}}, no_margin),
            (Boxes{{0, 0, 190, 100}}));
  EXPECT_EQ(crop_boxes(1000, 800, {{0, 0, 100, 100}, {95, 0, 195, 100}}, no_margin),
            (Boxes{{0, 0, 100, 100}, {95, 0, 195, 100}}));
  EXPECT_EQ(crop_boxes(1000, 800, {{0, 0, 100, 100}, {100, 0, 200, 100}}, no_margin).size(), 2u);
}

TEST(TextboxCropper, EdgeCases) {
  const Json no_margin{{"x_margin", 0}, {"y_margin", 0}};
  const struct {
    const char* name;
    int width, height;
    Boxes in, out;
    Json params;
  } cases[] = {
      {"empty", 500, 500, {}, {}, Json::object()},
      {"10 wide dropped, 11 x 11 kept",
       150,
       150,
       {{0, 0, 10, 50}, {20, 20, 31, 31}},
       {{20, 20, 31, 31}},
       Json::object()},
      // Contained boxes: 625 / 10000 = 6.25 % merges; 225 / 10000 = 2.25 % does not.
      {"contained above 4 %",
       1000,
       800,
       {{0, 0, 100, 100}, {10, 10, 35, 35}},
       {{0, 0, 100, 100}},
       no_margin},
      {"contained below 4 %",
       1000,
       800,
       {{0, 0, 100, 100}, {10, 10, 25, 25}},
       {{0, 0, 100, 100}, {10, 10, 25, 25}},
       no_margin},
      {"right edge at 999", 1000, 500, {{950, 10, 1000, 60}}, {{945, 5, 999, 65}}, Json::object()},
      {"no margins under 200 pixels",
       199,
       150,
       {{20, 20, 60, 60}},
       {{20, 20, 60, 60}},
       Json::object()},
      // A, C, B: B overlaps both; C merges into the grown A+B on the second pass.
      {"chain",
       1000,
       800,
       {{0, 0, 100, 100}, {150, 0, 250, 100}, {80, 0, 170, 100}},
       {{0, 0, 250, 100}},
       no_margin},
  };
  // In the chain, A and B share 2000 of 17000 (11.8 %) and become 0 to 170. That box then shares
  // 2000 of 25000 (8 %) with C, so merging has to repeat until it reaches 0 to 250.
  for (const auto& c : cases)
    EXPECT_EQ(crop_boxes(c.width, c.height, c.in, c.params), c.out) << c.name;
  // One pass alone leaves C apart.
  EXPECT_EQ(
      box_merger({Box{0, 0, 100, 100}, Box{150, 0, 250, 100}, Box{80, 0, 170, 100}}, 0.04).size(),
      2u);
}

TEST(TextboxCropper, CropsAreViewsOfThePage) {
  cv::Mat page(300, 400, CV_8UC3, cv::Scalar(7, 7, 7));
  testing::internal::CaptureStdout();
  TextboxCropper cropper("ja");
  CropOutput out = cropper.crop(page, records({{10, 20, 60, 80}}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Textbox Cropper initialized for local processing.\n");
  ASSERT_EQ(out.crops.size(), 1u);
  EXPECT_EQ(out.success, 1);
  EXPECT_EQ(out.message, "crop text boxes from image");
  EXPECT_EQ(out.crop_boxes[0], (std::array<int, 4>{8, 18, 62, 82}));
  EXPECT_EQ(out.crops[0].size(), cv::Size(54, 64));
  // Equal addresses prove that nothing was copied: the crop starts at row 18, column 8 of the
  // page. The margin is 2 here, on a page 400 wide.
  EXPECT_EQ(out.crops[0].data, page.ptr(18, 8));
  EXPECT_EQ(cropper.source_lang(), "ja");

  // A page given as base64 text is decoded in colour.
  const std::string text = encode_img(page, "png", true);
  EXPECT_EQ(cropper.crop(text, records({{10, 20, 60, 80}})).crops[0].channels(), 3);
}

// The first two cases pair a usable page with records lacking the "xyxy" form; the third has no
// boxes, so its error can only come from the page text. Another exception type would escape the
// catch and fail the test.
TEST(TextboxCropper, FailuresBecomeCroppingErrors) {
  testing::internal::CaptureStdout();
  TextboxCropper cropper;
  testing::internal::GetCapturedStdout();
  const cv::Mat page(100, 100, CV_8UC3);
  const struct {
    PageImage page;
    Json boxes;
  } cases[] = {
      {page, Json::parse(R"([{"box":[1,2,3,4]}])")},
      {page, Json::parse(R"([[1,2,3,4]])")},
      {std::string("bm90IGFuIGltYWdl"), Json::array()},
  };
  for (const auto& c : cases) {
    try {
      cropper.crop(c.page, c.boxes);
      ADD_FAILURE() << c.boxes;
    } catch (const CroppingError& e) {
      EXPECT_EQ(e.step(), "crop");
      EXPECT_TRUE(e.message().starts_with("Error in crop: ")) << e.message();
      EXPECT_TRUE(e.details().contains("error"));
    }
  }
}

}  // namespace
}  // namespace pw
