/*
 * Exercises page cleaning, blurring and bubble pasting on small synthetic pages, comparing single
 * pixels or whole regions with known values. Cleaning fills a box through a rounded mask, blurring
 * works on an inset region, and pasting centres BGRA bubbles on their boxes and blends them by
 * alpha. clean_manga_image changes its page in place, and pasting can do so too, so tests clone a
 * page when they still need the old pixels.
 */
#include "typeset/compositing.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace pw::typeset {
namespace {

const Box BOX{20, 20, 60, 60};  // 40 x 40

cv::Mat page_of(const cv::Scalar& colour) {
  return cv::Mat(100, 100, CV_8UC3, colour);
}

// Sizes are compared first because cv::norm throws when they differ.
bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(Compositing, FillColourIsTheDominantSample) {
  // Vertical stripes inside the box; samples come from every second column,
  // four per 8-pixel stripe.
  const auto striped = [](std::vector<int> greys) {
    cv::Mat page = page_of(cv::Scalar::all(0));
    const int width = BOX.width() / static_cast<int>(greys.size());
    for (std::size_t k = 0; k < greys.size(); ++k)
      page(cv::Rect(BOX.x1 + static_cast<int>(k) * width, 0, width, 100))
          .setTo(cv::Scalar::all(greys[k]));
    return page;
  };
  // A colour needs a share above the 0.2 passed to clean_manga_image. One stripe in five holds 4
  // of 20 sampled columns, exactly 0.2, so the box turns white; two stripes of 100 hold 8 of 20,
  // or 0.4, and win.
  const struct {
    const char* name;
    cv::Mat page;
    cv::Vec3b fill;
  } cases[] = {
      {"white", page_of(cv::Scalar::all(255)), {255, 255, 255}},
      {"light blue", page_of(cv::Scalar(230, 216, 173)), {230, 216, 173}},
      {"dark grey is not taken", page_of(cv::Scalar::all(30)), {255, 255, 255}},
      {"a tie goes to the smaller value", striped({100, 200}), {100, 100, 100}},
      {"20 % is not enough", striped({100, 120, 140, 160, 180}), {255, 255, 255}},
      {"more than 20 % is", striped({100, 100, 140, 160, 180}), {100, 100, 100}},
  };
  for (const auto& c : cases) {
    cv::Mat page = c.page.clone();
    clean_manga_image(page, {BOX}, 0.2, 0.3);
    EXPECT_EQ(page.at<cv::Vec3b>(40, 40), c.fill) << c.name;
    EXPECT_EQ(page.at<cv::Vec3b>(BOX.y1, BOX.x1), c.page.at<cv::Vec3b>(BOX.y1, BOX.x1))
        << c.name << ": the rounded corner shows the page";
    EXPECT_TRUE(same(page(cv::Rect(0, 0, 100, 20)), c.page(cv::Rect(0, 0, 100, 20)))) << c.name;
  }
  cv::Mat sharp = page_of(cv::Scalar::all(30));
  clean_manga_image(sharp, {BOX}, 0.2, 0.0);
  EXPECT_EQ(sharp.at<cv::Vec3b>(BOX.y1, BOX.x1), cv::Vec3b(255, 255, 255));
  // With radius 0 no corner is spared. reshape(1) turns the three channels into extra columns
  // because cv::countNonZero accepts one channel only.
  EXPECT_EQ(cv::countNonZero(sharp(cv::Rect(20, 20, 40, 40)).reshape(1) != 255), 0);

  cv::Mat page = page_of(cv::Scalar::all(255));
  EXPECT_THROW(clean_manga_image(page, {Box{90, 90, 101, 95}}, 0.2, 0.3), std::out_of_range);
  EXPECT_THROW(clean_manga_image(page, {Box{-1, 0, 10, 10}}, 0.2, 0.3), std::out_of_range);
}

TEST(Compositing, RoundedMaskCorners) {
  // Only the corner pieces outside the arcs are 0.
  const struct {
    double radius;
    int c;
  } cases[] = {{0.3, 6}, {5.0, 20}};  // min(r, 1) * 40 / 2
  for (const auto& k : cases) {
    // The shorter side, 40 rows, sets the arc: 0.3 * 40 / 2 = 6 pixels, while 5.0 is capped at 1
    // and gives 20. Points at c / 2 along an edge still lie outside the arc; at c the edge becomes
    // straight.
    const cv::Mat mask = create_rounded_mask(40, 100, k.radius);
    for (const cv::Point corner : {cv::Point(0, 0), cv::Point(99, 0), cv::Point(0, 39),
                                   cv::Point(99, 39), cv::Point(k.c / 2, 0), cv::Point(0, k.c / 2)})
      EXPECT_EQ(mask.at<uchar>(corner), 0) << k.radius << " at " << corner;
    for (const cv::Point on :
         {cv::Point(k.c, 0), cv::Point(0, k.c), cv::Point(99 - k.c, 39), cv::Point(50, 20)})
      EXPECT_EQ(mask.at<uchar>(on), 255) << k.radius << " at " << on;
  }
  EXPECT_EQ(cv::countNonZero(create_rounded_mask(40, 100, 0.0)), 4000);
}

TEST(Compositing, BlurStaysInsideTheCircleOfTheInsetRegion) {
  cv::Mat page(100, 100, CV_8UC3);
  cv::randu(page, 0, 256);
  const cv::Mat original = page.clone();
  config::InpaintConfig settings;
  settings.blur_ksize = {5, 5};
  // Inset by 2 on every side: rows 12..52 and columns 12..72, 40 x 60.
  const Box box{10, 10, 74, 54};
  paste_bubbles_on_manga_image(page, {}, {box}, {}, settings);

  cv::Mat expected;
  // The clone detaches the region, since OpenCV filters read real neighbours beyond the edge of a
  // submatrix. Region pixel (20, 30) is page pixel (20 + 12, 30 + 12) = (32, 42).
  cv::blur(original(cv::Rect(12, 12, 60, 40)).clone(), expected, cv::Size(5, 5));
  EXPECT_EQ(page.at<cv::Vec3b>(32, 42), expected.at<cv::Vec3b>(20, 30));  // centre
  EXPECT_EQ(page.at<cv::Vec3b>(12, 12), original.at<cv::Vec3b>(12, 12));  // corner
  cv::Mat outside = cv::Mat::ones(100, 100, CV_8UC1);
  outside(cv::Rect(12, 12, 60, 40)).setTo(0);
  cv::Mat changed;
  cv::absdiff(page, original, changed);
  cv::cvtColor(changed, changed, cv::COLOR_BGR2GRAY);
  EXPECT_EQ(cv::countNonZero(changed & outside), 0);

  const cv::Mat gradient = create_gradient_based_off_distance(40, 60, 1.0, 0.15);
  EXPECT_EQ(gradient.at<uchar>(20, 30), 255);
  EXPECT_EQ(gradient.at<uchar>(0, 0), 0);
  EXPECT_EQ(get_cached_gradient(37, 52, 1.0, 0.15).size(), cv::Size(52, 37));
  EXPECT_TRUE(same(get_cached_gradient(40, 60, 1.0, 0.15), gradient));

  cv::Mat untouched = original.clone();
  paste_bubbles_on_manga_image(untouched, {}, {box}, {}, config::InpaintConfig{});
  EXPECT_TRUE(same(untouched, original));  // (0, 0): no blur
}

TEST(Compositing, BubblesArePastedClippedAndBlended) {
  // Each bubble pixel's blue channel is its column.
  cv::Mat bubble(20, 30, CV_8UC4);
  for (int x = 0; x < 30; ++x) bubble.col(x).setTo(cv::Scalar(x, 0, 0, 255));
  bubble.at<cv::Vec4b>(10, 20) = cv::Vec4b(0, 0, 0, 128);  // half covered black

  cv::Mat page = page_of(cv::Scalar::all(255));
  // The first box has its centre at (3, 50), so the 30 x 20 bubble starts at row 40 and its half
  // covered pixel (10, 20) lands on row 50, column 20 - 12 = 8. The second bubble has no box.
  const std::vector<std::optional<Box>> boxes = {Box{0, 40, 6, 60}, std::nullopt};
  const CompositeResult out =
      paste_bubbles_on_manga_image(page, {bubble, bubble}, boxes, {}, config::InpaintConfig{});
  // Placed at x = 3 - 15 = -12: the 12 leftmost columns are cut off.
  EXPECT_EQ(out.image.at<cv::Vec3b>(45, 0), cv::Vec3b(12, 0, 0));
  EXPECT_EQ(out.image.at<cv::Vec3b>(45, 17), cv::Vec3b(29, 0, 0));
  EXPECT_EQ(out.image.at<cv::Vec3b>(45, 18), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(out.image.at<cv::Vec3b>(50, 8), cv::Vec3b(127, 127, 127));  // trunc(255 * 127 / 255)

  // A bubble wider than the page keeps its left part.
  cv::Mat narrow = page_of(cv::Scalar::all(255))(cv::Rect(0, 0, 20, 100)).clone();
  // Centring would start the 30-wide bubble at 10 - 15 = -5 and show its column 24 at x = 19.
  // Column 19 is expected there, so the bubble has to start at the left page edge instead.
  paste_bubbles_on_manga_image(narrow, {bubble}, {Box{0, 0, 20, 20}}, {}, config::InpaintConfig{});
  EXPECT_EQ(narrow.at<cv::Vec3b>(5, 19), cv::Vec3b(19, 0, 0));
}

TEST(Compositing, CleanedBackgroundScaleAndNoCleaning) {
  const cv::Mat bubble(10, 10, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  const cv::Mat grey = page_of(cv::Scalar::all(90));
  const std::vector<std::optional<Box>> at_box = {BOX};

  cv::Mat page = grey.clone();
  const CompositeResult both = paste_bubbles_on_manga_image(page, {bubble}, at_box, {BOX},
                                                            config::InpaintConfig{}, true, true);
  EXPECT_EQ(both.cleaned.at<cv::Vec3b>(40, 40), cv::Vec3b(90, 90, 90));  // filled, no bubble
  EXPECT_EQ(both.image.at<cv::Vec3b>(40, 40), cv::Vec3b(0, 0, 255));
  // Equal data pointers mean the background was not copied, so the image with the red bubble has
  // to be a buffer of its own.
  EXPECT_EQ(page.data, both.cleaned.data);  // the passed page is the background

  page = grey.clone();
  // The patch covers 30 to 34 and the bubble 35 to 44, so (32, 32) is inside BOX but beside the
  // bubble; black there shows that no fill took place.
  page(cv::Rect(30, 30, 5, 5)).setTo(cv::Scalar::all(0));  // "text"
  const cv::Mat before = page.clone();
  const CompositeResult plain = paste_bubbles_on_manga_image(page, {bubble}, at_box, {BOX},
                                                             config::InpaintConfig{}, false, true);
  EXPECT_TRUE(same(page, before));
  EXPECT_TRUE(same(plain.cleaned, before));
  EXPECT_EQ(plain.image.at<cv::Vec3b>(32, 32), cv::Vec3b(0, 0, 0));

  config::InpaintConfig half;
  half.scale_value = 0.5;
  cv::Mat columns(60, 100, CV_8UC3, cv::Scalar::all(0));
  // Each output pixel averages a 2 x 2 block, (200 + 0 + 200 + 0) / 4 = 100, whereas picking
  // single source pixels would give 0 or 200.
  for (int x = 0; x < 100; x += 2) columns.col(x).setTo(cv::Scalar::all(200));
  const CompositeResult scaled = paste_bubbles_on_manga_image(columns, {}, {}, {}, half);
  EXPECT_EQ(scaled.image.size(), cv::Size(50, 30));
  EXPECT_EQ(scaled.image.at<cv::Vec3b>(7, 7), cv::Vec3b(100, 100, 100));  // area average
}

}  // namespace
}  // namespace pw::typeset
