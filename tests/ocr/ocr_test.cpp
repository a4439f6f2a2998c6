/*
 * Exercises the local ONNX engine with small model directories from the test data, and
 * OCRProcessor with a canned backend. The engine tests cover decoding, crops that cannot be read
 * and broken model files. The processor tests cover the length filter, closing, and how a
 * backend's failure reaches the caller. Note the difference after close(): the engine returns
 * empty texts, while the processor throws.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgproc.hpp>

#include "ocr/manga_ocr_ort.hpp"
#include "ocr/ocr_processor.hpp"
#include "page_common/errors.hpp"
#include "page_common/image_codec.hpp"
#include "page_common/settings.hpp"
#include "support/console_capture.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;

using test::console;

const fs::path kModels = PW_TEST_MODELS_DIR "/ocr";

// A plain colour is enough here, since the expected texts come from the test models and not from
// anything drawn on the crop.
cv::Mat page_crop() {
  return cv::Mat(40, 90, CV_8UC3, cv::Scalar(200, 180, 20));
}

TEST(MangaOcrOrt, DecodesGreedilyUntilTheEndToken) {
  std::unique_ptr<MangaOcrOrtOCR> model;
  const std::string log = console([&] {
    model = std::make_unique<MangaOcrOrtOCR>(config::ocr.to_dict(), kModels / "ocr_model");
  });
  EXPECT_NE(log.find("OCR Processor initialized with MangaOcrOrt model: "), std::string::npos);
  EXPECT_EQ(model->image_width(), 32);
  EXPECT_EQ(model->image_height(), 16);
  EXPECT_EQ(model->resample_filter(), ResampleFilter::bilinear);  // code 7
  // The start token is special and skipped; the tie at the third step goes to the lower id.
  EXPECT_EQ(model->read(page_crop()), "\u3053\u3093\u306b!");
  // Grey, four-channel and encoded crops must all give the same text as the three-channel one, so
  // the engine has to bring them to a common form first.
  cv::Mat grey, bgra;
  cv::cvtColor(page_crop(), grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(page_crop(), bgra, cv::COLOR_BGR2BGRA);
  EXPECT_EQ(model->read(grey), "\u3053\u3093\u306b!");
  EXPECT_EQ(model->read(bgra), "\u3053\u3093\u306b!");
  EXPECT_EQ(model->read(encode_img(page_crop(), "png", true)), "\u3053\u3093\u306b!");

  console([&] {
    EXPECT_EQ(MangaOcrOrtOCR(Json::object(), kModels / "ocr_empty").read(page_crop()), "");
    // This model does not produce an end token within the limit, so the length limit is what ends
    // the loop: one "a" and six "b" make seven tokens.
    MangaOcrOrtOCR endless(Json::object(), kModels / "ocr_endless");
    EXPECT_EQ(endless.max_length(), 7);
    EXPECT_EQ(endless.read(page_crop()), "abbbbbb");  // exactly max_length tokens
  });
}

TEST(MangaOcrOrt, ABadCropGivesAnEmptyTextAndThePageGoesOn) {
  std::vector<std::string> texts;
  const std::string log = console([&] {
    MangaOcrOrtOCR model(Json::object(), kModels / "ocr_model");
    // The middle crop is a string that does not decode to an image. Its failure is caught for that
    // item alone, and its text stays empty, so the third result keeps its index.
    texts = model.recognize({page_crop(), std::string("bm90IGFuIGltYWdl"), page_crop()});
    EXPECT_EQ(model.recognize({}), std::vector<std::string>{});
    model.close();
    // A closed engine still returns one text per crop and does not throw.
    EXPECT_EQ(model.recognize({page_crop()}), std::vector<std::string>{""});
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"\u3053\u3093\u306b!", "", "\u3053\u3093\u306b!"}));
  EXPECT_NE(log.find("Starting OCR for 3 images using MangaOcrOrt..."), std::string::npos);
  // The log counts items from 1, so index 1 is reported as 2/3.
  EXPECT_NE(log.find("Error processing item 2/3: [process_single] Failed to decode OCR image"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Item 3/3 processed."), std::string::npos);
  EXPECT_NE(log.find("No images provided for OCR."), std::string::npos);
}

TEST(MangaOcrOrt, LoadingFailuresSayWhatIsWrong) {
  test::TempDir dir;
  // Copying a directory without the recursive option takes the files directly inside it. The copy
  // lets the test remove one without touching the shared test data.
  fs::copy(kModels / "ocr_model", dir.path() / "model");
  const fs::path model = dir.path() / "model";
  fs::remove(model / "generation_config.json");
  try {
    MangaOcrOrtOCR(Json::object(), model);
    ADD_FAILURE();
  } catch (const OCRError& e) {
    EXPECT_STREQ(e.what(), "[engine_init] MangaOcrOrt model files are missing");
    // The details list just the file that was removed, with its full path, so the check for
    // missing files does not report the ones that are present.
    EXPECT_EQ(e.details()["missing_files"], Json({(model / "generation_config.json").string()}));
  }
  fs::copy(kModels / "ocr_model" / "generation_config.json", model);

  // Each case damages one file in a fresh copy of the model. The expected starts show that
  // tokenizer and session failures are wrapped with the "engine_init" step, while errors in the
  // two JSON configuration files come through with their own text.
  const struct {
    const char* file;
    const char* content;
    const char* error_start;
  } cases[] = {
      {"tokenizer.json", "{\"model\":{}}", "[engine_init] Failed to load MangaOcrOrt tokenizer: "},
      {"decoder_model.onnx", "not a model",
       "[engine_init] Failed to load MangaOcrOrt ONNX sessions: "},
      {"preprocessor_config.json", "{\"size\":{\"width\":\"wide\"}}",
       "invalid value for 'size.width'"},
      {"generation_config.json", "{oops", "[json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    test::TempDir other;
    fs::copy(kModels / "ocr_model", other.path() / "m");
    // Opening the stream truncates the file, and the temporary closes at the end of the statement,
    // so the new content is on disk before the model is loaded.
    std::ofstream(other.path() / "m" / c.file) << c.content;
    // Catches std::exception because not all of these errors carry the OCRError step tag.
    try {
      console([&] { MangaOcrOrtOCR(Json::object(), other.path() / "m"); });
      ADD_FAILURE() << c.file;
    } catch (const std::exception& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.error_start)) << c.file << ": " << e.what();
    }
  }
}

// Returns the texts it was given to return.
class CannedBackend : public OCRBackend {
 public:
  explicit CannedBackend(std::vector<std::string> texts) : texts_(std::move(texts)) {}
  std::vector<std::string> recognize(const std::vector<OcrCrop>&) override {
    // Counts calls so a test can prove that the backend was not reached.
    ++calls;
    return texts_;
  }
  int calls = 0;

 private:
  std::vector<std::string> texts_;
};

TEST(OCRProcessor, FiltersOverlongTextsCountingCharacters) {
  // The processor owns the backend; this pointer just lets the test read its counter and is not
  // used after close().
  CannedBackend* backend = nullptr;
  // Exactly at the limit of 200, so it must be kept; the 201 letters below are one over. The
  // Japanese text has 201 bytes but 67 characters, so a filter that counted bytes would wrongly
  // drop it.
  const std::string kept(200, 'a');
  std::string too_long;
  for (int i = 0; i < 67; ++i) too_long += "\u3042";  // 67 characters, 201 bytes
  OCRProcessor processor("ja", std::nullopt, {.make_backend = [&](const Json&) {
                           auto made = std::make_unique<CannedBackend>(
                               std::vector<std::string>{kept, std::string(201, 'b'), too_long});
                           backend = made.get();
                           return made;
                         }});
  std::vector<std::string> texts;
  const std::string log = console([&] {
    // Empty input is answered by the processor itself, which the unchanged counter confirms.
    EXPECT_EQ(processor.recognize({}), std::vector<std::string>{});
    EXPECT_EQ(backend->calls, 0);
    texts = processor.recognize({page_crop()});
  });
  // An overlong text is replaced by an empty one and not removed, so the texts after it keep their
  // positions.
  EXPECT_EQ(texts, (std::vector<std::string>{kept, "", too_long}));
  EXPECT_NE(log.find("No crops provided for OCR."), std::string::npos);
  EXPECT_NE(log.find("  [Filter] Box 1: Text too long (201 chars), filtered out (max: 200)"),
            std::string::npos)
      << log;

  processor.close();
  // Closing twice must be harmless; reading afterwards is an error with the step "process".
  processor.close();
  try {
    processor.recognize({page_crop()});
    ADD_FAILURE();
  } catch (const OCRError& e) {
    EXPECT_EQ(e.step(), "process");
  }
}

TEST(OCRProcessor, BackendFailuresAreWrappedAtEngineInit) {
  const struct {
    Json settings;
    std::string message;
  } cases[] = {
      {Json{{"engine_type", "Cuneiform"}},
       "Failed to initialize OCR backend: Unknown OCR engine type: Cuneiform"},
      {Json{{"engine_type", "MangaOcrOrt"}},
       "Failed to initialize OCR backend: [engine_init] MangaOcrOrt model files are missing"},
  };
  for (const auto& c : cases) {
    try {
      // The model directory does not exist, so the second case fails on missing files; the first
      // fails earlier, on the engine name.
      OCRProcessor processor(std::nullopt, std::nullopt,
                             {.settings = c.settings, .model_dir = "/nonexistent/ocr_model"});
      ADD_FAILURE();
    } catch (const OCRError& e) {
      EXPECT_EQ(e.step(), "engine_init");
      EXPECT_EQ(e.message(), c.message);
      EXPECT_TRUE(e.details().contains("error"));
      // The new error carries the inner one under "error" and does not pass on its separate detail
      // fields.
      EXPECT_FALSE(e.details().contains("missing_files"));
    }
  }
  // The default settings choose the local model.
  console([] {
    OCRProcessor processor(std::nullopt, "ja", {.model_dir = kModels / "ocr_model"});
    EXPECT_NE(dynamic_cast<MangaOcrOrtOCR*>(processor.backend()), nullptr);
    // The language was given as the second argument here, with the first left out, and still
    // becomes the source language.
    EXPECT_EQ(processor.source_lang(), "ja");
  });
}

}  // namespace
}  // namespace pw
