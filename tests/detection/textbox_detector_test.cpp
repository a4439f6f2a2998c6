/*
 * Runs the detector end to end on small ONNX models with known candidate tables, so boxes, scores
 * and error texts can be compared exactly. model() turns a scenario name into a file, load()
 * builds a detector on it while holding back its console lines, and blank_page() supplies a page
 * whose size sets the rescaling. Settings and the choice of model file are fixed when a detector
 * is built, so a test that changes either loads a new one. The last test calls the path helper
 * directly and needs no model.
 */
#include "detection/textbox_detector.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "page_common/errors.hpp"
#include "page_common/image_codec.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using BoxList = std::vector<std::array<int, 4>>;

// The tiny models of make_tiny_detector.py, one candidate table each.
fs::path model(const std::string& scenario) {
  // PW_TEST_MODELS_DIR must be defined by the build; "nms" gives detector-nms.onnx in that
  // directory.
  return fs::path(PW_TEST_MODELS_DIR) / ("detector-" + scenario + ".onnx");
}

// A detector on `path`, with its console lines captured into `log`.
std::unique_ptr<TextboxDetector> load(const fs::path& path,
                                      const config::DetectionConfig& settings = config::detection,
                                      std::string* log = nullptr) {
  // GoogleTest allows one stdout capture at a time, so each capture started here has to be ended
  // before load() returns or throws.
  testing::internal::CaptureStdout();
  std::unique_ptr<TextboxDetector> detector;
  try {
    detector = std::make_unique<TextboxDetector>("ja", path, std::nullopt, settings);
  } catch (...) {
    // Ends the capture and drops its text. Without this, the next load() after an expected failure
    // would abort on a second capture.
    testing::internal::GetCapturedStdout();
    throw;
  }
  const std::string captured = testing::internal::GetCapturedStdout();
  // Replaces the old contents rather than appending, so a string reused for a second load holds
  // just that load's lines.
  if (log) *log = captured;
  return detector;
}

// cv::Mat takes rows before columns, hence height first here while callers pass width first.
cv::Mat blank_page(int width, int height) {
  return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(0));
}

// Each case pairs a candidate table with a page size and settings, and lists the boxes in the
// order they must come out: rows from the top, and right to left within a row.
TEST(TextboxDetector, CandidateTablesBecomeBoxesInReadingOrder) {
  config::DetectionConfig no_area_limit;
  // Compared with the default settings on the same "filters" table, this brings back the 200 x 205
  // box. That box covers 41000 of 409600 pixels, just over a tenth, while its 200 x 204 neighbour
  // covers 40800 and passes either way.
  no_area_limit.max_area_percent = 1.0;
  config::DetectionConfig strict;
  // The best score in the "nms" table's results is 0.9, so 0.95 leaves nothing and exercises the
  // empty result.
  strict.min_confidence = 0.95;
  // Expected boxes are in page pixels. On a 1600 x 1200 page the 640 square scales by 2.5 and
  // 1.875, so 288..352 by 304..336 becomes 720..880 by 570..630. Negative edges such as -25 stay
  // as they are: boxes are not clamped to the page. In the rows case the 0.95 box comes last,
  // which shows that position decides the order and not the score.
  const struct {
    const char* name;
    const char* scenario;
    int width, height;
    config::DetectionConfig settings;
    BoxList boxes;
    std::vector<float> conf;
  } cases[] = {
      // IoU 0.4 keeps both (equal x1 in one row: score order stays); 0.41
      // keeps the higher score; a score tie keeps the first candidate.
      {"suppression",
       "nms",
       640,
       640,
       config::detection,
       {{400, 0, 500, 100}, {400, 0, 440, 100}, {400, 300, 441, 400}, {50, 500, 150, 600}},
       {0.9f, 0.8f, 0.85f, 0.6f}},
      // Halves round to even: 412.5 -> 412.
      {"rescale 1600 x 1200",
       "rescale",
       1600,
       1200,
       config::detection,
       {{1000, 412, 1050, 450}, {720, 570, 880, 630}, {-25, 1069, 50, 1181}},
       {0.8f, 0.9f, 0.7f}},
      // In single precision 400 x 1.00625 is 402.5 (-> 402) and 220 x 1.025
      // is 225.5 (-> 226); in double they fall the other way.
      {"rescale in single precision",
       "rescale",
       644,
       656,
       config::detection,
       {{402, 226, 423, 246}, {290, 312, 354, 344}, {-10, 584, 20, 646}},
       {0.8f, 0.9f, 0.7f}},
      {"rows 120 and 121 apart",
       "rows",
       640,
       640,
       config::detection,
       {{300, 120, 350, 170}, {100, 0, 150, 50}, {100, 300, 150, 350}, {300, 421, 350, 471}},
       {0.8f, 0.9f, 0.7f, 0.95f}},
      // 4 pixels and more than a tenth of the page are dropped; a score of
      // exactly 0.5 does not pass suppression's strict threshold.
      {"size and area filters",
       "filters",
       640,
       640,
       config::detection,
       {{300, 200, 305, 250}, {10, 200, 60, 205}, {100, 400, 300, 604}},
       {0.9f, 0.9f, 0.8f}},
      {"area test off at 1.0",
       "filters",
       640,
       640,
       no_area_limit,
       {{300, 200, 305, 250}, {10, 200, 60, 205}, {400, 400, 600, 605}, {100, 400, 300, 604}},
       {0.9f, 0.9f, 0.7f, 0.8f}},
      {"nothing above the threshold", "nms", 640, 640, strict, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings go in through the constructor, so every case needs its own detector.
    const auto detector = load(model(c.scenario), c.settings);
    const DetectionResult result = detector->detect(blank_page(c.width, c.height));
    EXPECT_EQ(result.boxes, c.boxes);
    // Exact float comparison works because these scores are constants of the table that pass
    // through unchanged; both lists must also line up index by index.
    EXPECT_EQ(result.conf, c.conf);
    // Also holds for the case without boxes: finding nothing counts as success.
    EXPECT_EQ(result.success, 1);
  }
}

TEST(TextboxDetector, ResultJson) {
  config::DetectionConfig strict;
  strict.min_confidence = 0.95;
  // Compared as text, so empty lists must be written as [] and not as null, and success as a
  // number.
  EXPECT_EQ(load(model("nms"), strict)->detect(blank_page(640, 640)).to_json().dump(),
            R"({"result":{"boxes":[],"conf":[]},"success":1})");
  // Uses the other entry point, do_textbox_detection, on a table whose boxes are known from the
  // rescale case. Index 1 is the 0.9 box: its top edge, 570, lies 158 below the first box's 412,
  // which makes it a later row.
  const Json json = load(model("rescale"))->do_textbox_detection(blank_page(1600, 1200)).to_json();
  EXPECT_EQ(json["result"]["boxes"][1], Json::parse("[720, 570, 880, 630]"));
  EXPECT_EQ(json["result"]["conf"].size(), 3u);
  EXPECT_FLOAT_EQ(json["result"]["conf"][1].get<float>(), 0.9f);
  EXPECT_EQ(json["success"], 1);
}

// The "channels" model scores its three candidates (R, G, B from right to
// left) by the mean of each input plane.
TEST(TextboxDetector, InputIsRgbScaledToOne) {
  // The model turns plane means into scores, so the result reveals both channel order and scaling.
  // cv::Scalar is in BGR order: red 128 gives 0.502 and passes, green 127 gives 0.498 and is
  // dropped, blue 255 gives 1.0.
  const auto detector = load(model("channels"));
  // B 255, G 127 (0.498: below 0.5 only when scaled by 1/255), R 128.
  const DetectionResult result =
      detector->detect(cv::Mat(640, 640, CV_8UC3, cv::Scalar(255, 127, 128)));
  // The red candidate is the rightmost and comes first, blue comes last, and the middle one,
  // green, is missing. With red and blue swapped the boxes would be the same, and just the scores
  // below would show it.
  EXPECT_EQ(result.boxes, (BoxList{{400, 0, 500, 100}, {0, 0, 100, 100}}));
  ASSERT_EQ(result.conf.size(), 2u);
  // These scores are averages over a whole plane, so they get a tolerance for rounding, unlike the
  // table constants elsewhere.
  EXPECT_NEAR(result.conf[0], 128 / 255.0, 1e-5);
  EXPECT_NEAR(result.conf[1], 1.0, 1e-5);
}

TEST(TextboxDetector, BgraGreyAndBase64PagesMatchTheirBgrPage) {
  const auto detector = load(model("channels"));
  // Runs the plain BGR page and its variant through one detector and asks for identical results,
  // scores included. The conversion must therefore give the same pixels, not merely similar ones.
  auto same = [&](const PageImage& page, const cv::Mat& bgr) {
    const DetectionResult expected = detector->detect(bgr);
    const DetectionResult got = detector->detect(page);
    // Two empty results would also be equal, so this makes sure that there is something to
    // compare.
    EXPECT_FALSE(expected.boxes.empty());
    EXPECT_EQ(got.boxes, expected.boxes);
    EXPECT_EQ(got.conf, expected.conf);
  };

  // Colour halves put the R and B means above 0.5 and G below it.
  cv::Mat bgr(240, 320, CV_8UC3, cv::Scalar(250, 40, 120));
  // The halves average to about 170 for blue, 35 for green and 175 for red, or 0.67, 0.14 and
  // 0.69. Red and blue differ, so swapping them would change the scores.
  bgr.rowRange(0, 120).setTo(cv::Scalar(90, 30, 230));
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  // Alpha varies across the page and must not leak into the colours.
  for (int row = 0; row < bgra.rows; ++row)
    for (int col = 0; col < bgra.cols; ++col) bgra.at<cv::Vec4b>(row, col)[3] = (row * col) % 256;
  same(bgra, bgr);

  cv::Mat grey(240, 320, CV_8UC1, cv::Scalar(140));
  // An eighth of the page at 255 and the rest at 140 average about 154, or 0.61, so the candidates
  // of all three channels pass.
  grey.colRange(0, 40).setTo(cv::Scalar(255));
  cv::Mat grey_bgr;
  cv::cvtColor(grey, grey_bgr, cv::COLOR_GRAY2BGR);
  same(grey, grey_bgr);

  // PNG is lossless, which is what allows the exact comparison after decoding.
  const std::string png = encode_img(bgr, "png", true);
  same(png, bgr);
  // The same data behind a data URI header: the header must not be decoded as part of the image.
  same("data:image/png;base64," + png, bgr);
}

TEST(TextboxDetector, FailuresInDetectAreInferenceErrors) {
  // Whatever goes wrong inside detect() must surface as a DetectionError with step "inference", a
  // fixed message prefix, and the step in brackets in what().
  auto expect_inference_error = [](const TextboxDetector& detector, const PageImage& page) {
    try {
      detector.detect(page);
      ADD_FAILURE() << "no error";
    } catch (const DetectionError& e) {
      EXPECT_EQ(e.step(), "inference");
      // rfind with position 0 tests for a prefix; the text after it depends on the cause and is
      // left open.
      EXPECT_EQ(e.message().rfind("Error in textbox detection: ", 0), 0u) << e.message();
      EXPECT_EQ(std::string(e.what()), "[inference] " + e.message());
      EXPECT_TRUE(e.details()["traceback"].is_string());
    }
  };
  const auto detector = load(model("nms"));
  const struct {
    const char* name;
    PageImage page;
  } bad_pages[] = {
      {"text that is not an image", std::string("bm90IGFuIGltYWdl")},
      {"bad base64 padding", std::string("abcde")},
      {"empty page", cv::Mat()},
      {"16-bit page", cv::Mat(64, 64, CV_16UC3, cv::Scalar::all(0))},
  };
  // One detector takes all the bad pages in turn, so a failed call must not spoil the next one.
  for (const auto& c : bad_pages) {
    SCOPED_TRACE(c.name);
    expect_inference_error(*detector, c.page);
  }

  // The same detector still works, until it is unloaded (or closed).
  ASSERT_FALSE(detector->detect(blank_page(640, 640)).boxes.empty());
  // unload() and close() leave an object that can still be called, but detect() then fails with
  // the same kind of error as a bad page.
  detector->unload();
  EXPECT_FALSE(detector->loaded());
  expect_inference_error(*detector, blank_page(640, 640));
  const auto closed = load(model("nms"));
  closed->close();
  expect_inference_error(*closed, blank_page(640, 640));
}

TEST(TextboxDetector, PrefersTheQuantizedVariantWhenPresent) {
  test::TempDir dir;
  const fs::path plain = dir.path() / "model-v8-1l.onnx";
  const fs::path quantized = dir.path() / "model-v8-1l.quant.onnx";
  // The two files hold different models, so the boxes tell which one ran: "nms" gives four,
  // "rescale" three.
  fs::copy_file(model("nms"), plain);

  std::string log;
  auto detector = load(plain, config::detection, &log);
  EXPECT_EQ(detector->model_path(), plain);
  EXPECT_NE(log.find("Warning: Quantized model not found at " + quantized.string() +
                     ". Using FP32 model."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Loading ONNX model from: " + plain.string() + "\n"), std::string::npos);
  // CPU is always the last provider, whether or not CUDA could start.
  EXPECT_NE(log.find("'CPUExecutionProvider']\n"), std::string::npos) << log;
  EXPECT_NE(log.find("TextboxDetector initialized.\n"), std::string::npos);
  EXPECT_EQ(detector->detect(blank_page(1600, 1200)).boxes.size(), 4u);

  // The quantized file is looked for when a detector is built, so the detector is loaded again
  // after this copy.
  fs::copy_file(model("rescale"), quantized);
  detector = load(plain, config::detection, &log);
  EXPECT_EQ(detector->model_path(), quantized);
  EXPECT_NE(log.find("Found quantized model at " + quantized.string() +
                     ", using it for better CPU performance.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Loading ONNX model from: " + quantized.string() + "\n"), std::string::npos);
  // This box belongs to the "rescale" table, which proves that the quantized file was run and not
  // just named in the log.
  EXPECT_EQ(detector->detect(blank_page(1600, 1200)).boxes[1],
            (std::array<int, 4>{720, 570, 880, 630}));
}

TEST(TextboxDetector, ModelLoadErrors) {
  test::TempDir dir;
  // detail_path is separate from path because the file that failed may be the quantized neighbour
  // of the one asked for.
  auto expect_load_error = [](const fs::path& path, const std::string& message,
                              const fs::path& detail_path) {
    try {
      load(path);
      ADD_FAILURE() << "no error";
    } catch (const DetectionError& e) {
      EXPECT_EQ(e.step(), "model_load");
      // Compares just the beginning, as the load failure message goes on with text after the
      // colon.
      EXPECT_EQ(e.message().substr(0, message.size()), message);
      // Equality on the whole object: model_path must be the sole detail.
      EXPECT_EQ(e.details(), (Json{{"model_path", detail_path.string()}}));
    }
  };
  const fs::path missing = dir.path() / "missing.onnx";
  {
    SCOPED_TRACE("missing");
    // With neither variant present, the error names the plain path and not the quantized one.
    expect_load_error(missing,
                      "ONNX model not found at '" + missing.string() +
                          "'. Place model-v8-1l.onnx in the models/detection/ directory.",
                      missing);
  }
  // A broken quantized file beside a good model: the error names the file
  // that was actually tried.
  const fs::path plain = dir.path() / "model.onnx";
  const fs::path quantized = dir.path() / "model.quant.onnx";
  fs::copy_file(model("nms"), plain);
  // A quantized file that exists but cannot be read is an error; the good plain model beside it is
  // not used as a fallback.
  test::write_file(quantized, "not a model");
  {
    SCOPED_TRACE("unreadable");
    expect_load_error(plain, "Failed to load ONNX model from " + quantized.string() + ": ",
                      quantized);
  }
}

TEST(QuantizedModelPath, ReplacesOnnxInTheFileName) {
  const struct {
    const char* model;
    const char* quantized;
  } cases[] = {
      {"models/detection/model-v8-1l.onnx", "models/detection/model-v8-1l.quant.onnx"},
      {"/data/v2.onnx/model.onnx", "/data/v2.onnx/model.quant.onnx"},
      {"a.onnx.onnx", "a.quant.onnx.quant.onnx"},
      {"weights.bin", "weights.bin"},
  };
  // Each ".onnx" in the file name is replaced, while directories keep theirs, as in /data/v2.onnx.
  // A name without ".onnx" comes back unchanged, so both paths are then the same.
  for (const auto& c : cases) EXPECT_EQ(quantized_model_path(c.model), fs::path(c.quantized));
}

}  // namespace
}  // namespace pw
