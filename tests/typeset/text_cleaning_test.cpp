// Text taken off each kind of ground it stands on, measured against the
// ground alone; before and after images are written for a person to look at.

#include "typeset/text_cleaning.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "page_common/settings.hpp"
#include "support/cleaning_grounds.hpp"
#include "typeset/compositing.hpp"

namespace pw::typeset {
namespace {

namespace fs = std::filesystem;

// Turns a ground's name into part of a file name, one character for one: "a, b" becomes "a__b".
std::string file_name(std::string name) {
  for (char& c : name)
    if (c == ' ' || c == ',') c = '_';
  return name;
}

TEST(TextCleaning, EachGroundIsCleanedToItsFloorAndNothingElseChanges) {
  const fs::path artifacts = PW_CLEANING_ARTIFACTS;
  fs::create_directories(artifacts);
  for (const test::Ground& ground : test::cleaning_grounds()) {
    SCOPED_TRACE(ground.name);
    // Seeded anew for each ground, so its two samples draw the same numbers whichever grounds ran
    // before.
    cv::RNG rng(3);
    for (int i = 0; i < 2; ++i) {
      const test::GroundSample s = test::ground_sample(ground, i, rng, {300, 240});
      const cv::Rect area(s.box.x1, s.box.y1, s.box.width(), s.box.height());
      // Cleaning writes into the image it is given, so it gets a copy; s.page stays as the
      // untouched side of the comparisons below.
      cv::Mat cleaned = s.page.clone();
      const std::vector<TextMask> masks = clean_text(cleaned, {s.box}, CleaningMode::automatic);
      // Scored over the box alone, as the untouched rest of the page would lift the figure.
      const double psnr = test::psnr(cleaned(area), s.reference(area));
      EXPECT_GE(psnr, ground.target) << "sample " << i;

      // Every pixel outside the grown mask is as it was.
      ASSERT_EQ(masks.size(), 1u);
      cv::Mat changed;
      cv::absdiff(cleaned, s.page, changed);
      // countNonZero takes a single channel, so the three differences are folded into one.
      cv::cvtColor(changed, changed, cv::COLOR_BGR2GRAY);
      // The mask is as large as its area, not the page, so it is laid over that part only. With an
      // empty mask nothing is blanked and a change anywhere counts.
      if (!masks[0].empty()) changed(masks[0].area).setTo(0, masks[0].mask);
      EXPECT_EQ(cv::countNonZero(changed), 0) << "sample " << i;

      // On a textured ground, painting in beats filling by far.
      if (ground.target < 35 && ground.target > 20) {
        cv::Mat filled = s.page.clone();
        clean_manga_image(filled, {s.box}, config::inpaint.pixel_color_thresh,
                          config::inpaint.fill_corner_radius);
        // 3 dB more means about half the mean squared error.
        EXPECT_GE(psnr, test::psnr(filled(area), s.reference(area)) + 3) << "sample " << i;
      }
      cv::Mat shown;
      cv::hconcat(s.page, cleaned, shown);
      cv::imwrite((artifacts / (file_name(ground.name) + "-" + std::to_string(i) + ".png")).string(),
                  shown);
    }
  }
}

TEST(TextCleaning, ABoxWithoutTextIsLeftAlone) {
  cv::Mat page(200, 200, CV_8UC3, cv::Scalar(240, 240, 240));
  const cv::Mat before = page.clone();
  // The second box is only 2 by 2 pixels. Each box still gets its own mask, empty or not.
  const std::vector<TextMask> masks =
      clean_text(page, {Box{20, 20, 120, 120}, Box{150, 150, 152, 152}}, CleaningMode::automatic);
  EXPECT_TRUE(masks[0].empty());
  EXPECT_TRUE(masks[1].empty());
  EXPECT_EQ(cv::norm(page, before, cv::NORM_INF), 0);
}

TEST(TextCleaning, ModesHaveTheirNames) {
  for (const CleaningMode mode :
       {CleaningMode::automatic, CleaningMode::fill, CleaningMode::inpaint, CleaningMode::model})
    EXPECT_EQ(cleaning_from_name(cleaning_name(mode)), mode);
  // An unknown name gives no mode rather than a default one.
  EXPECT_EQ(cleaning_from_name("blur"), std::nullopt);
}

}  // namespace
}  // namespace pw::typeset
