/*
 * Drives the inpainter both ways it can be used: the whole of typeset_page in one call, and the
 * separate steps render_bubbles, layout_bubbles and composite_image. The steps pass their results
 * on: rendered bubbles go into layout, and the boxes laid out go as JSON into compositing. Flat
 * grey pages make any drawn or uncleaned pixel countable. Failures are expected as
 * InpaintingError, which carries the step that failed.
 */
#include "typeset/textbox_inpainter.hpp"

#include <gtest/gtest.h>

#include "page_common/errors.hpp"

namespace pw::typeset {
namespace {

const cv::Scalar GREY = cv::Scalar::all(150);

// A grey page with a black bar of "source text" across the middle of each box.
cv::Mat page_with_text(const std::vector<Box>& boxes) {
  // The bar keeps 20 pixels from the box's sides, so a box must be wider than 40. For {20, 20,
  // 180, 120} it starts at (40, 65) and is 120 by 10.
  cv::Mat page(300, 400, CV_8UC3, GREY);
  for (const Box& box : boxes)
    page(cv::Rect(box.x1 + 20, box.y1 + box.height() / 2 - 5, box.width() - 40, 10))
        .setTo(cv::Scalar::all(0));
  return page;
}

int pixels_unlike(const cv::Mat& region, const cv::Scalar& colour) {
  cv::Mat differs;
  // With both bounds equal, inRange marks exact matches only; the rest of the region is the
  // answer, and 0 means one flat colour.
  cv::inRange(region, colour, colour, differs);
  return static_cast<int>(region.total()) - cv::countNonZero(differs);
}

TEST(TextboxInpainter, NoBoxesLeaveThePage) {
  const TextboxInpainter inpainter("English");
  const BubbleBundle bundle = inpainter.render_bubbles({}, std::vector<Box>{}, 400, 300);
  EXPECT_TRUE(bundle.bubble_imgs.empty());
  EXPECT_TRUE(bundle.processed_en_text.empty());
  const LaidOutBubbles laid_out = inpainter.layout_bubbles(bundle, {}, {});
  EXPECT_TRUE(laid_out.bubbles.empty());
  EXPECT_EQ(laid_out.boxes_json(), Json::array());
  cv::Mat page = page_with_text({});
  // A deep copy is needed, since compositing may write into the page itself.
  const cv::Mat before = page.clone();
  const CompositeResult result = inpainter.composite_image(page, {}, Json::array(), Json::array());
  EXPECT_EQ(cv::norm(result.image, before, cv::NORM_INF), 0);
}

TEST(TextboxInpainter, EveryBoxIsCleanedButOnlyTextsGetBubbles) {
  const std::vector<Box> boxes = {{20, 20, 180, 120}, {220, 20, 380, 120}, {20, 170, 180, 270}};
  cv::Mat page = page_with_text(boxes);
  const TextboxInpainter inpainter(std::nullopt, "English");
  EXPECT_EQ(inpainter.target_lang(), "English");
  // Two texts for three boxes: the third box has no text to pair with.
  const std::vector<std::string> texts = {"Where are you going?", "Home."};
  // The colour is given as red, green, blue, while the page is stored blue first, so {200, 0, 0}
  // is looked for below as (0, 0, 200).
  const cv::Mat result =
      inpainter.typeset_page(page, boxes, texts, Json{{"text_color", {200, 0, 0}}});
  EXPECT_EQ(result.data, page.data);  // composited in place

  const auto region = [&](const Box& box) {
    return result(cv::Rect(box.x1, box.y1, box.width(), box.height()));
  };
  EXPECT_GT(pixels_unlike(region(boxes[0]), GREY), 0);
  EXPECT_GT(pixels_unlike(region(boxes[1]), GREY), 0);
  EXPECT_EQ(pixels_unlike(region(boxes[2]), GREY), 0);  // cleaned, no bubble
  // The configured red shows in the glyphs.
  EXPECT_GT(pixels_unlike(region(boxes[0]), cv::Scalar(0, 0, 200)), 0);
  // Glyph edges blend with what lies under them, so only solid strokes match the colour exactly;
  // one such pixel is enough.
  cv::Mat red;
  cv::inRange(result, cv::Scalar(0, 0, 200), cv::Scalar(0, 0, 200), red);
  EXPECT_GT(cv::countNonZero(red), 0);
}

TEST(TextboxInpainter, StepsLayOutAndReportTheirFailures) {
  const TextboxInpainter inpainter("English");
  // Two overlapping boxes merge into one bubble over their union.
  const Json boxes = Json::parse(R"([{"xyxy": [20, 20, 120, 80]}, {"xyxy": [60, 30, 160, 90]}])");
  const std::vector<std::string> texts = {"Left", "Right"};
  const BubbleBundle bundle = inpainter.render_bubbles(texts, boxes, 400, 300);
  ASSERT_EQ(bundle.bubble_imgs.size(), 2u);
  const LaidOutBubbles laid_out = inpainter.layout_bubbles(bundle, boxes_from_json(boxes), texts);
  // The union takes the smallest left and top and the largest right and bottom: x from 20 to 160,
  // y from 20 to 90. Both texts are kept though one box is left.
  EXPECT_EQ(laid_out.boxes_json(), Json::parse(R"([{"xyxy": [20, 20, 160, 90]}])"));
  EXPECT_EQ(laid_out.texts, texts);

  // Bubble boxes that are absent or lack "xyxy" are skipped, not paired anew.
  const cv::Mat bubble = laid_out.bubbles[0];
  cv::Mat once = page_with_text({});
  inpainter.composite_image(once, {bubble}, laid_out.boxes_json(), Json::array());
  cv::Mat skipping = page_with_text({});
  // The one usable box stands third, so a page equal to the single drawing shows that the two
  // entries before it drew nothing.
  const Json some_absent = {nullptr, {{"other", 1}}, laid_out.boxes_json()[0]};
  inpainter.composite_image(skipping, {bubble, bubble, bubble}, some_absent, Json::array());
  EXPECT_EQ(cv::norm(once, skipping, cv::NORM_INF), 0);
  // Guards the comparison above: two blank pages would be equal as well.
  EXPECT_GT(cv::norm(once, page_with_text({}), cv::NORM_INF), 0);

  try {
    inpainter.render_bubbles({"text"}, boxes, 400, 300, Json{{"font_name", "/nonexistent/a.otf"}});
    FAIL() << "a missing font must fail";
  } catch (const InpaintingError& error) {
    EXPECT_EQ(error.step(), "render_bubbles");
    EXPECT_TRUE(error.message().starts_with("Error in render_bubbles: ")) << error.message();
    EXPECT_TRUE(
        std::string(error.what()).starts_with("[render_bubbles] Error in render_bubbles: "));
    // The cause is kept in the details, so the font's path can still be found there.
    EXPECT_NE(error.details().value("traceback", "").find("/nonexistent/a.otf"), std::string::npos);
  }

  cv::Mat page = page_with_text({});
  try {
    // The box runs from x 390 to 420 on a page 400 wide.
    inpainter.composite_image(page, {}, Json::array(), Json::parse(R"([[390, 10, 420, 50]])"));
    FAIL() << "a source box outside the page must fail";
  } catch (const InpaintingError& error) {
    EXPECT_EQ(error.step(), "composite_image");
    EXPECT_TRUE(error.message().starts_with("Error in composite_image: "));
  }
  // A bundle made by default is refused, while the one render_bubbles gives for no texts is laid
  // out without error.
  EXPECT_THROW(inpainter.layout_bubbles(BubbleBundle{}, {}, {}), InpaintingError);
}

}  // namespace
}  // namespace pw::typeset
