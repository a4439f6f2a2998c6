/*
 * Checks which detector and OCR engine are chosen from the files present, and what the default
 * detector finds on a drawn page. The choice depends on file names, so its test fills temporary
 * folders with one-letter files. The detection test loads the real default model and therefore
 * needs it on disk.
 */
#include "manga/page_engines.hpp"

#include <gtest/gtest.h>

#include "detection/db_text_detector.hpp"
#include "detection/textbox_detector.hpp"
#include "ocr/tesseract_ocr.hpp"
#include "page_common/errors.hpp"
#include "support/bubble_pages.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// The macro has to be a string literal set by the build, since it is joined with the file name at
// compile time.
const fs::path kDefaultDetector = PW_DEFAULT_MODELS_DIR "/ch_PP-OCRv4_det_infer.onnx";

// The fallback rule over what lies in models/ (file names only: nothing loads).
TEST(ChoosePageEngines, PlacedModelsFirstThenTheDefaults) {
  const char* const kOcrFiles[] = {"encoder_model.onnx", "decoder_model.onnx", "tokenizer.json",
                                   "preprocessor_config.json", "generation_config.json"};
  struct Case {
    const char* name;
    // The entry ocr:all stands for the five files above under ocr_model, ocr:some for the first of
    // them alone; other entries are paths.
    std::vector<std::string> files;  // under models/
    Json ocr_settings;
    bool tessdata;
    Json engines;
    bool default_detector;
  };
  const std::vector<std::string> configured{"detection/model-v8-1l.onnx"};
  const Json local = Json{{"engine_type", "MangaOcrOrt"}};
  // The detector is the placed model, or its quantized variant if there is one, else the default.
  // Tesseract steps in for MangaOcrOrt when its folder is incomplete, while OpenRouter is left as
  // set. With no model and no Tesseract data, as in the last case, the names of the placed engines
  // are still reported.
  const Case cases[] = {
      {"placed models",
       {"detection/model-v8-1l.onnx", "ocr:all", "default/ch_PP-OCRv4_det_infer.onnx"},
       local,
       true,
       {{"detector", "model-v8-1l.onnx"}, {"ocr", "MangaOcrOrt"}},
       false},
      {"placed with its quantized variant",
       {"detection/model-v8-1l.onnx", "detection/model-v8-1l.quant.onnx", "ocr:all"},
       local,
       true,
       {{"detector", "model-v8-1l.quant.onnx"}, {"ocr", "MangaOcrOrt"}},
       false},
      {"only the quantized variant",
       {"detection/model-v8-1l.quant.onnx", "ocr:all"},
       local,
       true,
       {{"detector", "model-v8-1l.quant.onnx"}, {"ocr", "MangaOcrOrt"}},
       false},
      {"nothing placed",
       {"default/ch_PP-OCRv4_det_infer.onnx"},
       local,
       true,
       {{"detector", "ch_PP-OCRv4_det_infer.onnx"}, {"ocr", "Tesseract"}},
       true},
      {"an incomplete OCR folder",
       {"detection/model-v8-1l.onnx", "ocr:some"},
       local,
       true,
       {{"detector", "model-v8-1l.onnx"}, {"ocr", "Tesseract"}},
       false},
      {"another OCR engine is set",
       {"default/ch_PP-OCRv4_det_infer.onnx"},
       Json{{"engine_type", "OpenRouter"}},
       true,
       {{"detector", "ch_PP-OCRv4_det_infer.onnx"}, {"ocr", "OpenRouter"}},
       true},
      {"neither placed nor default",
       {},
       local,
       false,
       {{"detector", "model-v8-1l.onnx"}, {"ocr", "MangaOcrOrt"}},
       false},
  };
  for (const Case& c : cases) {
    test::TempDir root;
    const fs::path models = root.path() / "models";
    fs::create_directories(models);
    for (const std::string& file : c.files) {
      if (file.starts_with("ocr:")) {
        for (const char* name : kOcrFiles) {
          write_file(models / "ocr_model" / name, "x");
          if (file == "ocr:some") break;
        }
      } else {
        write_file(models / file, "x");
      }
    }
    // The no-tessdata path is not created, so in that case there is no Tesseract data to fall back
    // on.
    const fs::path tessdata = c.tessdata ? tesseract_data_dir() : root.path() / "no-tessdata";
    const PageEngines engines = choose_page_engines(models, "ja", c.ocr_settings, tessdata);
    EXPECT_EQ(engines.to_json(), c.engines) << c.name;
    EXPECT_EQ(engines.default_detector, c.default_detector) << c.name;
  }
}

TEST(DefaultDetector, FindsEachDrawnBlockOnceInReadingOrder) {
  ASSERT_TRUE(fs::exists(kDefaultDetector)) << "run scripts/setup";
  // Vertical Japanese in three bubbles, English in one.
  const test::BubblePage page =
      test::make_bubble_page({900, 1200},
                             {{"今日はいい天気ですね", true, 30, 5, test::kCjkFont},
                              {"約束を守るよ", true, 26, 3, test::kCjkFont},
                              {"君の声が聞こえる", true, 34, 8, test::kCjkFont},
                              {"Where are you going?", false, 26, 12, test::kComicFont}},
                             5);
  ASSERT_EQ(page.blocks.size(), 4u);
  // Filled in by hand, so the choice tested above plays no part here.
  PageEngines engines{.detector_model = kDefaultDetector, .default_detector = true};
  const auto detector = make_text_detector(engines, "Japanese");
  ASSERT_NE(dynamic_cast<DbTextDetector*>(detector.get()), nullptr);
  const DetectionResult result = detector->detect(page.image);

  std::vector<std::array<int, 4>> expected_order = result.boxes;
  // Sorting a copy must change nothing, because the detector already returns its boxes in reading
  // order.
  DetectionResult sorted = result;
  sort_reading_order(sorted);
  EXPECT_EQ(sorted.boxes, expected_order);
  for (const test::PlacedBlock& block : page.blocks) {
    int covering = 0;
    for (const auto& b : result.boxes) {
      // A box holds two corners, while cv::Rect takes a width and a height.
      const cv::Rect box(b[0], b[1], b[2] - b[0], b[3] - b[1]);
      const int inside = (box & block.ink).area();
      // A box counts when it holds 90% of the ink and the ink is at least 30% of its area. For ink
      // of 100 by 40, or 4000 pixels, the overlap must be at least 3600 and the box at most about
      // 13333, so a box round the whole page does not pass.
      if (inside >= 0.9 * block.ink.area() && block.ink.area() >= 0.3 * box.area()) ++covering;
    }
    EXPECT_EQ(covering, 1) << block.text;
  }
  // Catches extra boxes on empty paper, which the loop above does not look for.
  EXPECT_EQ(result.boxes.size(), page.blocks.size());

  detector->close();
  EXPECT_THROW(detector->detect(page.image), DetectionError);
  try {
    // The model is loaded in the constructor, so a wrong path fails here and not at the first
    // page.
    DbTextDetector missing("/nowhere/model.onnx");
    FAIL() << "no error";
  } catch (const DetectionError& e) {
    EXPECT_EQ(e.step(), "model_load");
  }
}

}  // namespace
}  // namespace pw
