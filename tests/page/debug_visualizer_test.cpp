/*
 * Saves complete debug runs of a small white page into a temporary folder and reads the written
 * files back. One helper builds the page, crops and bubbles from a list of boxes, runs the
 * visualizer with its console output captured, and returns the run's folder. The tests then
 * compare the text files byte for byte, first for a page with no boxes and then for one with two.
 */
#include "page/debug_visualizer.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;

// The boxes serve as all three box lists the visualizer takes, and must lie inside the 300 x 200
// page, because cutting a crop outside it makes OpenCV throw. The crops are views into the page,
// while each bubble is an opaque black image of its box's size with four channels.
std::string quietly_saved(DebugVisualizer& visualizer, const std::vector<std::string>& og,
                          const std::vector<std::string>& trans, const std::vector<Box>& boxes) {
  const cv::Mat page(200, 300, CV_8UC3, cv::Scalar(255, 255, 255));
  std::vector<cv::Mat> crops;
  std::vector<PageImage> bubbles;
  for (const Box& box : boxes) {
    crops.push_back(page(cv::Rect(box.x1, box.y1, box.width(), box.height())));
    bubbles.emplace_back(cv::Mat(box.height(), box.width(), CV_8UC4, cv::Scalar(0, 0, 0, 255)));
  }
  testing::internal::CaptureStdout();
  const fs::path run = visualizer.save_all_debug_images(
      page, boxes, boxes, boxes, crops, PageImage(page), og, trans, bubbles, PageImage(page));
  testing::internal::GetCapturedStdout();
  return run.string();
}

TEST(DebugVisualizer, APageWithoutTextGivesACompleteRun) {
  test::TempDir dir;
  DebugVisualizer visualizer(dir.path());
  const fs::path run = quietly_saved(visualizer, {}, {}, {});
  EXPECT_EQ(run.parent_path(), dir.path());
  // The folder's name depends on the clock, so only its length is compared: 10 characters of date,
  // an underscore and 8 of time, 19 in all.
  EXPECT_EQ(run.filename().string().size(), std::string("15-12-2026_08-05-01").size());
  for (const char* folder :
       {"1_original", "2_text_detection", "3_cropping", "4_ocr_results", "5_translation",
        "6_text_bubbles", "7_cleaned_background", "8_final_result"})
    EXPECT_TRUE(fs::is_directory(run / folder)) << folder;
  // The folder is made even when there is no crop to put in it.
  EXPECT_TRUE(fs::is_empty(run / "3_cropping"));
  EXPECT_EQ(read_file(run / "4_ocr_results" / "ocr_text.txt"),
            "OCR Recognized Text\n==================\n\n");
  EXPECT_EQ(read_file(run / "5_translation" / "translation_comparison.txt"),
            "Translation Comparison\n=====================\n\n");
  EXPECT_EQ(read_file(run / "6_text_bubbles" / "bubbles_info.txt"),
            "Generated Text Bubbles Information\n==================================\n\n");
  const std::string readme = read_file(run / "README.txt");
  EXPECT_TRUE(
      readme.starts_with("Image Processing Debug Folders\n" + std::string(30, '=') + "\n\n"));
  EXPECT_TRUE(readme.ends_with("8_final_result: Final translated image with pasted text\n"));
  EXPECT_NE(readme.find("(PNG \u2014 RGBA alpha channel required)"), std::string::npos);
}

TEST(DebugVisualizer, TextsAndBubblesAreListedByBox) {
  test::TempDir dir;
  DebugVisualizer visualizer(dir.path());
  // There are three translations for two boxes and two originals. The third, "extra", must not
  // appear in the comparison file below.
  const fs::path run = quietly_saved(visualizer, {"\u3053\u3093", "b"}, {"Hi", "B", "extra"},
                                     {Box{10, 5, 60, 45}, Box{100, 100, 150, 130}});
  EXPECT_EQ(read_file(run / "4_ocr_results" / "ocr_text.txt"),
            "OCR Recognized Text\n==================\n\nBox 0: \u3053\u3093\nBox 1: b\n");
  EXPECT_EQ(read_file(run / "5_translation" / "translation_comparison.txt"),
            "Translation Comparison\n=====================\n\nBox 0:\n  Original:   \u3053\u3093\n"
            "  Translated: Hi\n\nBox 1:\n  Original:   b\n  Translated: B\n\n");
  // Sizes follow from the corners: 60 - 10 = 50 wide and 45 - 5 = 40 high for the first box.
  EXPECT_EQ(read_file(run / "6_text_bubbles" / "bubbles_info.txt"),
            "Generated Text Bubbles Information\n==================================\n\n"
            "Bubble 0: Position [10, 5, 60, 45], Size: 50x40\n"
            "Bubble 1: Position [100, 100, 150, 130], Size: 50x30\n");
  // IMREAD_UNCHANGED is needed here, since the default reading mode drops the alpha channel and
  // would give three channels whatever the file holds.
  EXPECT_EQ(cv::imread((run / "6_text_bubbles" / "bubble_1.png").string(), cv::IMREAD_UNCHANGED)
                .channels(),
            4);
  EXPECT_TRUE(fs::exists(run / "3_cropping" / "crop_1.jpg"));
}

}  // namespace
}  // namespace pw
