#include "page/learned_inpainter.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "../support/console_capture.hpp"
#include "../support/temp_dir.hpp"
#include "core/files.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;

const fs::path kModels = fs::path(PW_TEST_MODELS_DIR) / "inpainting";

// A ground of vertical stripes (two greys) with a dark bar of "text" drawn
// across `text`; its mask covers the bar.
struct StripedPage {
  cv::Mat page;
  typeset::TextMask mask;
  cv::Mat page_mask;
};

StripedPage striped_page(const cv::Size& size, const cv::Rect& text) {
  StripedPage made;
  made.page = cv::Mat(size, CV_8UC3);
  for (int x = 0; x < size.width; ++x)
    made.page.col(x).setTo(x % 8 < 4 ? cv::Scalar(200, 180, 160) : cv::Scalar(100, 120, 140));
  made.page(text).setTo(cv::Scalar(10, 10, 10));
  made.mask.area = text;
  made.mask.mask = cv::Mat(text.size(), CV_8UC1, cv::Scalar(255));
  made.page_mask = cv::Mat::zeros(size, CV_8UC1);
  made.page_mask(text).setTo(255);
  return made;
}

TEST(LearnedInpainter, PaintsOnlyTheTextCropByCropWhateverTheModelsShapeAndRange) {
  // The tiny models paint the hole with the mean colour of the rest of the
  // crop: about (150, 150, 150) on this ground, whichever scale they answer in.
  struct Case {
    const char* model;
    cv::Size page;
    cv::Rect text;
  };
  const Case cases[] = {
      {"inpainter.onnx", {800, 600}, {300, 250, 120, 40}},         // one crop, 0 to 255
      {"inpainter-any-size.onnx", {800, 600}, {300, 250, 120, 40}},  // any size, 0 to 1
      {"inpainter.onnx", {300, 200}, {100, 80, 60, 30}},           // page smaller than a crop
      {"inpainter.onnx", {1600, 900}, {100, 400, 1300, 60}},       // text wider than a crop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " on " + std::to_string(c.page.width) + " x " +
                 std::to_string(c.page.height));
    const LearnedInpainter model(kModels / c.model);
    EXPECT_EQ(model.crop_size(), cv::Size(512, 512));
    StripedPage made = striped_page(c.page, c.text);
    const cv::Mat before = made.page.clone();
    ASSERT_TRUE(model.paint(made.page, made.page_mask, made.mask));
    cv::Mat changed;
    cv::absdiff(made.page, before, changed);
    cv::Mat outside = cv::Mat(c.page, CV_8UC1, cv::Scalar(255));
    outside(c.text).setTo(0);
    cv::Mat changed_grey;
    cv::cvtColor(changed, changed_grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::countNonZero(changed_grey & outside), 0);
    const cv::Scalar painted = cv::mean(made.page(c.text));
    for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(painted[channel], 150, 6);
  }
}

TEST(LearnedInpainter, AModelItCannotUseIsNamedWithTheShapeItNeedsAndThePagesGoOn) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "inpainting");
  const fs::path placed = inpainting_model_path(dir.path());
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  const Case cases[] = {
      {"not a model", "this is not a model", "cannot be loaded"},
      {"one input", read_file(kModels / "inpainter-one-input.onnx"), "has 1 inputs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(placed, c.bytes);
    try {
      const LearnedInpainter model(placed);
      ADD_FAILURE() << "loaded";
    } catch (const InpaintingModelError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(placed.string()), std::string::npos) << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      EXPECT_NE(message.find("Expected inputs image (float, 1 x 3 x H x W"), std::string::npos)
          << message;
    }
    std::shared_ptr<const LearnedInpainter> loaded;
    const std::string log = test::console([&] { loaded = load_learned_inpainter(dir.path()); });
    EXPECT_EQ(loaded, nullptr);
    EXPECT_NE(log.find("The built-in inpainter cleans the pages"), std::string::npos) << log;
  }
  fs::remove(placed);
  EXPECT_EQ(load_learned_inpainter(dir.path()), nullptr);  // none placed: nothing said
}

// A painter that always fails: the block is painted in by the built-in inpainter.
class FailingPainter : public typeset::MaskPainter {
 public:
  bool paint(cv::Mat&, const cv::Mat&, const typeset::TextMask&) const override { return false; }
};

TEST(LearnedInpainter, ABlockTheModelCannotPaintIsPaintedInByTheBuiltInInpainter) {
  StripedPage made = striped_page({400, 300}, {150, 120, 80, 30});
  const FailingPainter failing;
  typeset::clean_masks(made.page, {made.mask}, typeset::CleaningMode::model, &failing);
  // The bar is gone: no pixel of it is left as dark as it was.
  double darkest = 0;
  cv::Mat grey;
  cv::cvtColor(made.page(cv::Rect(150, 120, 80, 30)), grey, cv::COLOR_BGR2GRAY);
  cv::minMaxLoc(grey, &darkest);
  EXPECT_GT(darkest, 60);
}

}  // namespace
}  // namespace pw
