/*
 * Runs the page pipeline from detection to the pasted image on synthetic pages, with small fixture
 * models for detection and OCR and fake translators in place of a service. The fixture keeps a set
 * of components that a test may alter before it calls run(), which builds a processor from them,
 * feeds it an encoded page and gathers progress reports and console output. The tests then look at
 * the returned result, at those two records and, for debug runs, at files on disk. Reports add up
 * over several runs of one test, while the log holds the latest run alone.
 */
#include "page/image_processor.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "page/page_renderer.hpp"
#include "page_common/errors.hpp"
#include "page_common/image_codec.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;

const fs::path kModels = PW_TEST_MODELS_DIR;

// Translates each text to "T<n>" and counts its calls.
class NumberingTranslator : public BaseTranslator {
 public:
  std::string translate(const std::string& text, const std::optional<std::string>&) override {
    return text;
  }
  // Text i comes back as "Hello number i", so the result is as long as the input and empty for an
  // empty page. A call counts once however many texts it carries, which lets a test tell that
  // translation was never reached.
  std::vector<std::string> translate(const std::vector<std::string>& texts,
                                     const std::optional<std::string>& target) override {
    ++calls;
    // A missing target is recorded as an empty string, so it can't be mistaken for a named
    // language.
    last_target = target.value_or("");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts.size(); ++i)
      out.push_back("Hello number " + std::to_string(i));
    return out;
  }
  int calls = 0;
  std::string last_target;
};

// Gives the same translations to every page.
class FixedTranslator : public BaseTranslator {
 public:
  // The list is returned whatever texts come in, so it must hold one entry for each block the page
  // will yield: four for the pages of text_page().
  explicit FixedTranslator(std::vector<std::string> texts) : texts_(std::move(texts)) {}
  std::string translate(const std::string& text, const std::optional<std::string>&) override {
    return text;
  }
  std::vector<std::string> translate(const std::vector<std::string>&,
                                     const std::optional<std::string>&) override {
    return texts_;
  }

 private:
  std::vector<std::string> texts_;
};

// A white page with dark blocks where the "rows" detector fixture reports text.
cv::Mat text_page(cv::Size size = {640, 640}) {
  // The lowest square ends at row 461 and the rightmost at column 340, so a page smaller than 340
  // x 461 makes OpenCV throw when the square is cut out.
  cv::Mat page(size, CV_8UC3, cv::Scalar(255, 255, 255));
  for (const cv::Rect& r : {cv::Rect(110, 10, 30, 30), cv::Rect(310, 130, 30, 30),
                            cv::Rect(110, 310, 30, 30), cv::Rect(310, 431, 30, 30)})
    page(r).setTo(cv::Scalar(20, 20, 20));
  return page;
}

struct Report {
  std::string stage;
  int current;
  std::string detail;
};

// Members with initializers are set before the constructor's body runs, though they are declared
// below it, so the translator already exists when it is put among the components. The test keeps
// its own pointer to it and can read its counters after a run.
class ImageProcessorTest : public testing::Test {
 protected:
  ImageProcessorTest() {
    // GoogleTest allows one capture of stdout at a time, so this one must end before the
    // constructor returns, or the capture in run() would abort the test program.
    testing::internal::CaptureStdout();
    components.textbox_detector =
        std::make_shared<TextboxDetector>(std::nullopt, kModels / "detector-rows.onnx");
    components.textbox_cropper = std::make_shared<TextboxCropper>();
    components.ocr_processor = std::make_shared<OCRProcessor>(
        std::nullopt, std::nullopt,
        OCRProcessorOptions{.model_dir = kModels / "ocr" / "ocr_model"});
    components.translator = translator;
    components.inpainter = std::make_shared<typeset::TextboxInpainter>("English");
    testing::internal::GetCapturedStdout();
  }

  // Runs a page with the console captured into `log`.
  PageResult run(const cv::Mat& page, bool debug = false, CancellationChecker checker = nullptr,
                 ProgressCallback callback = nullptr) {
    // A test that passes its own callback replaces this one, and then `reports` stays as it was.
    if (!callback)
      callback = [this](const std::string& stage, int current, int total,
                        const std::optional<std::string>& detail) {
        EXPECT_EQ(total, 6);
        reports.push_back({stage, current, detail.value_or("")});
      };
    testing::internal::CaptureStdout();
    try {
      // The processor is built anew for each run from the current components and flag, so changes
      // a test makes between two runs take effect.
      ImageProcessor processor("Japanese", "German", components);
      processor.set_translate_outside(translate_outside);
      PageResult result =
          processor.process_image(encode_img(page, "png", true), debug, callback, checker);
      log = testing::internal::GetCapturedStdout();
      return result;
    } catch (...) {
      // The capture must end on this path too, or the next run could not start its own. It also
      // leaves the log of a failed run readable, which the tests of cancellation and of the
      // missing key rely on.
      log = testing::internal::GetCapturedStdout();
      throw;
    }
  }

  std::shared_ptr<NumberingTranslator> translator = std::make_shared<NumberingTranslator>();
  bool translate_outside = true;
  PageComponents components;
  std::vector<Report> reports;
  std::string log;
};

TEST_F(ImageProcessorTest, RunsEveryStageInOrderAndReports) {
  // The OCR fixture reads the same word in each of the four squares, so the expected list is one
  // text repeated.
  const PageResult result = run(text_page());
  EXPECT_EQ(result.og_text, std::vector<std::string>(4, "\u3053\u3093\u306b!"));
  EXPECT_EQ(result.trans_text.size(), 4u);
  EXPECT_EQ(translator->last_target, "German");
  EXPECT_EQ(result.image_width, 640);
  EXPECT_EQ(result.image_height, 640);
  const cv::Mat out = decode_img(result.pasted_image(), cv::IMREAD_COLOR);
  ASSERT_EQ(out.size(), cv::Size(640, 640));
  // The two bytes FF D8 open a JPEG file: the result is a JPEG although the page was sent as PNG.
  EXPECT_EQ(base64_decode(result.pasted_image()).substr(0, 2), "\xff\xd8");

  const std::vector<std::pair<std::string, std::string>> expected{
      {"preprocess", "Image decoded and prepared"},
      {"detect", "Detected 4 text regions"},
      {"crop", "Prepared 4 crops"},
      {"ocr", "Recognized 4 text segments"},
      {"translate", "Translated 4 text segments"},
      {"inpaint", "Compositing translated text"}};
  ASSERT_EQ(reports.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(reports[i].stage, expected[i].first);
    // Stages are counted from 1, so the report at index 0 carries 1 and the last carries 6, equal
    // to the total checked in the callback.
    EXPECT_EQ(reports[i].current, static_cast<int>(i) + 1);
    EXPECT_EQ(reports[i].detail, expected[i].second);
  }
  for (const char* line :
       {"Image Processor initialized with injected dependencies: TextboxDetector, "
        "TextboxCropper, OCRProcessor, TranslationProcessor, TextboxInpainter",
        "Detection time: ", "Cropping time: ", "OCR time: ", "Translation time: ",
        "Text Pasting time: ", "Debug image generation skipped - both flags are False",
        "Total processing time: "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(result.to_json()["og_text"].size(), 4u);
}

TEST_F(ImageProcessorTest, ReportsTheStyleEachBlockWasSetIn) {
  // A block without words is drawn as a lone blank but reports no size.
  components.translator = std::make_shared<FixedTranslator>(std::vector<std::string>{
      "Hello there", "", "A longer line of text to fit", "Bye..."});
  const cv::Mat page = text_page();
  const PageResult result = run(page);
  ASSERT_EQ(result.styles.size(), 4u);
  // The wordless block still has a style, which is why it can be dereferenced; its size of 0 marks
  // that no text was set.
  EXPECT_EQ(result.styles[1]->font_size, 0);
  EXPECT_GT(result.styles[0]->font_size, 0);

  // The editor's renderer draws the same page from the same blocks, and
  // finds the same styles.
  PageDocument document;
  // The document takes over only the languages, size, boxes and translations of the result. The
  // styles are left for render_page() to fill in, so the comparison below is between two separate
  // calculations.
  document.target_lang = "German";
  document.width = *result.image_width;
  document.height = *result.image_height;
  for (std::size_t i = 0; i < result.text_boxes.size(); ++i) {
    PageBlock block;
    block.box = result.text_boxes[i];
    block.translation = result.trans_text[i];
    document.blocks.push_back(block);
  }
  // The renderer must get the raster the pipeline worked on, so the page goes through the same
  // preparation first.
  const cv::Mat rendered = render_page(ImageProcessor::prepare_raster(page), document);
  for (std::size_t i = 0; i < document.blocks.size(); ++i)
    EXPECT_EQ(document.blocks[i].style->to_json(), result.styles[i]->to_json()) << i;
  // Comparing the encoded bytes is stricter than comparing by eye or by tolerance: the pixels and
  // the JPEG settings both have to agree.
  EXPECT_EQ(encode_img(rendered, "jpg"), result.page_jpeg);
}

TEST_F(ImageProcessorTest, TextOnTheArtworkCanBeLeftAsDrawn) {
  // Two of the page's four texts stand in balloons; the other two are on the page itself.
  cv::Mat page = text_page();
  // The first balloon is centred at y = 25 + 40 = 65, lower than the square text_page() drew. The
  // two fills below therefore erase that square from rows 10 to 39 and draw it again in rows 50 to
  // 79, whose middle is 65. The second balloon is drawn around a square that stays in place.
  for (const cv::Point centre : {cv::Point(125, 25 + 40), cv::Point(325, 445)}) {
    cv::ellipse(page, centre, {60, 70}, 0, 0, 360, cv::Scalar(0, 0, 0), 3);
  }
  page(cv::Rect(110, 10, 30, 30)).setTo(cv::Scalar(255, 255, 255));
  page(cv::Rect(110, 50, 30, 30)).setTo(cv::Scalar(20, 20, 20));
  translate_outside = false;
  const PageResult result = run(page);
  ASSERT_EQ(result.roles.size(), result.text_boxes.size());
  const cv::Mat out = decode_img(result.pasted_image(), cv::IMREAD_COLOR);
  std::size_t outside = 0;
  for (std::size_t i = 0; i < result.roles.size(); ++i) {
    const Box& b = result.text_boxes[i];
    const cv::Rect area(b.x1, b.y1, b.width(), b.height());
    cv::Mat difference;
    cv::absdiff(out(area), page(area), difference);
    double largest = 0;
    // minMaxLoc accepts a single channel when it reports positions or is given none, so the three
    // colours are laid side by side first. `largest` is then the greatest change of one colour
    // value in the box.
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    if (result.roles[i] == BlockRole::outside) {
      ++outside;
      // Read and kept, but neither translated, cleaned nor drawn over: JPEG noise only.
      EXPECT_LE(largest, 12) << i;
      EXPECT_FALSE(result.og_text[i].empty());
      EXPECT_EQ(result.trans_text[i], "");
      EXPECT_FALSE(result.styles[i]);
      EXPECT_EQ(result.blocks()[i].role, BlockRole::outside);
    } else {
      // Dark ink of value 20 cleared to white, or dark letters drawn on white, changes a pixel by
      // far more than 100, well apart from the 12 allowed for JPEG noise.
      EXPECT_GT(largest, 100) << i;
      EXPECT_FALSE(result.trans_text[i].empty());
    }
  }
  // Both kinds must occur, or one branch of the loop would have passed without being run.
  EXPECT_GT(outside, 0u);
  EXPECT_LT(outside, result.roles.size());
}

TEST_F(ImageProcessorTest, CancellationStopsAtTheStepJustReported) {
  try {
    // The checker turns true once the OCR stage has reported, so the run must stop between that
    // report and the translator. The exception names the stage reported last.
    run(text_page(), false, [this] { return !reports.empty() && reports.back().stage == "ocr"; });
    ADD_FAILURE();
  } catch (const PipelineCancelledError& e) {
    EXPECT_STREQ(e.what(), "[ocr] Manga translation cancelled");
  }
  EXPECT_EQ(translator->calls, 0);
  EXPECT_NE(log.find("OCR time: "), std::string::npos);  // the started stage finished

  // A request after the last check does not stop the page.
  reports.clear();
  EXPECT_EQ(run(text_page(), false, [this] { return reports.size() > 6; }).og_text.size(), 4u);

  // A failing callback changes nothing.
  const PageResult result =
      run(text_page(), false, nullptr,
          [](const std::string&, int, int, const std::optional<std::string>&) {
            throw std::runtime_error("callback broke");
          });
  EXPECT_EQ(result.og_text.size(), 4u);
}

// A landscape page is halved when it is wider than 2000: 2001 x 900 becomes 1000 x 450, with the
// odd pixel dropped, while 2000 x 900 stays as it is. The portrait page must be the last case,
// since the log checked after the loop holds only the last run.
TEST_F(ImageProcessorTest, PreparationHalvesWidePagesAndKeepsPortraits) {
  const struct {
    cv::Size size;
    int width, height;
  } cases[] = {{{2001, 900}, 1000, 450}, {{2000, 900}, 2000, 900}, {{600, 1000}, 600, 1000}};
  for (const auto& c : cases) {
    const PageResult result = run(text_page(c.size));
    EXPECT_EQ(result.image_width, c.width) << c.size;
    EXPECT_EQ(result.image_height, c.height) << c.size;
    EXPECT_EQ(decode_img(result.pasted_image()).size(), cv::Size(c.width, c.height));
  }
  EXPECT_NE(log.find("Vertical image detected (600x1000). Keeping original size"),
            std::string::npos);
}

TEST_F(ImageProcessorTest, AnEmptyPageStillPassesEveryStage) {
  // This replaces the fixture's detector before the processor is built; with the black page it
  // finds no text.
  components.textbox_detector =
      std::make_shared<TextboxDetector>(std::nullopt, kModels / "detector-channels.onnx");
  const PageResult result = run(cv::Mat(300, 400, CV_8UC3, cv::Scalar(0, 0, 0)));
  EXPECT_TRUE(result.og_text.empty());
  EXPECT_TRUE(result.trans_text.empty());
  // Reports 1 and 4 are "detect" and "translate". They come with a count of zero, so the stages
  // are not skipped for lack of text.
  EXPECT_EQ(reports[1].detail, "Detected 0 text regions");
  EXPECT_EQ(reports[4].detail, "Translated 0 text segments");
  EXPECT_EQ(decode_img(result.pasted_image()).size(), cv::Size(400, 300));
}

TEST_F(ImageProcessorTest, DebugOutputShowsThePageBeforeCleaning) {
  test::TempDir dir;
  components.debug_visualizer = std::make_shared<DebugVisualizer>(dir.path() / "debug");
  run(text_page(), true);
  // The folder is known only after the run, because its name is made from the time. It is empty
  // when no session was started, hence the assertion before it is dereferenced.
  const auto run_folder = components.debug_visualizer->current_session_folder();
  ASSERT_TRUE(run_folder);
  for (const char* file :
       {"README.txt", "1_original/original.jpg", "2_text_detection/detected_boxes.jpg",
        "2_text_detection/all_boxes_visualization.jpg", "3_cropping/crop_0.jpg",
        "3_cropping/crop_3.jpg", "4_ocr_results/ocr_text.txt",
        "4_ocr_results/ocr_visualization.jpg", "5_translation/translation_comparison.txt",
        "6_text_bubbles/bubbles_info.txt", "7_cleaned_background/cleaned_background.jpg",
        "7_cleaned_background/paste_locations_visualization.jpg",
        "8_final_result/translated_image.jpg"})
    EXPECT_TRUE(fs::exists(*run_folder / file)) << file;
  // The original keeps its dark text block; the cleaned background has it filled.
  const cv::Mat original = cv::imread((*run_folder / "1_original" / "original.jpg").string());
  const cv::Mat cleaned =
      cv::imread((*run_folder / "7_cleaned_background" / "cleaned_background.jpg").string());
  // The sample is the middle 20 x 20 of the square at (110, 10), five pixels in from its edges,
  // where JPEG blurring between dark and white would disturb the mean. Ink of 20 stays under 60,
  // and a light fill comes out above 200.
  EXPECT_LT(cv::mean(original(cv::Rect(115, 15, 20, 20)))[0], 60);
  EXPECT_GT(cv::mean(cleaned(cv::Rect(115, 15, 20, 20)))[0], 200);
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

// Without a translator handed in, the page translator of the web service is
// built for the stage; with no key configured it refuses to start.
TEST_F(ImageProcessorTest, WithoutATranslatorTheWebServiceTranslatorIsUsed) {
  // Only the translator is removed. Detection, cropping and OCR still run, so the error arises in
  // the translation stage and not when the processor is built.
  components.translator = nullptr;
  try {
    run(text_page());
    ADD_FAILURE();
  } catch (const TranslationError& e) {
    EXPECT_EQ(e.step(), "engine_init") << e.what();
    EXPECT_NE(std::string(e.what()).find("OpenRouter API key is missing"), std::string::npos);
  }
  // The stage's time is printed even though the stage threw.
  EXPECT_NE(log.find("Translation time: "), std::string::npos);
}

}  // namespace
}  // namespace pw
