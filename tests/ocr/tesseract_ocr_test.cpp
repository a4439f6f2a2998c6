/*
 * Covers the Tesseract engine from choosing language data to reading drawn text. Two pure steps
 * are tested by table: mapping a source language and direction to a data name, and joining the
 * recognised lines. The rest needs installed language data and fonts: it draws text blocks, reads
 * them back, and checks crop forms, use from several threads, missing data and use through
 * OCRProcessor.
 */
#include "ocr/tesseract_ocr.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "ocr/ocr_processor.hpp"
#include "page_common/errors.hpp"
#include "page_common/image_codec.hpp"
#include "support/bubble_pages.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

TEST(TesseractLanguage, FollowsTheSourceLanguageAndTheDirection) {
  struct Case {
    const char* source;
    const char* horizontal;
    const char* vertical;
  };
  // Codes and full names are both accepted. Of the languages listed, Japanese alone has separate
  // data for vertical text; the others use the same name for both directions. A language without a
  // mapping, such as "fr", falls back to "eng".
  const Case cases[] = {
      {"ja", "jpn", "jpn_vert"},
      {"Japanese", "jpn", "jpn_vert"},
      {"zh-CN", "chi_sim", "chi_sim"},
      {"Chinese (Simplified)", "chi_sim", "chi_sim"},
      {"zh", "chi_sim", "chi_sim"},
      {"zh-TW", "chi_tra", "chi_tra"},
      {"ko", "kor", "kor"},
      {"English", "eng", "eng"},
      {"fr", "eng", "eng"},
      {"", "eng", "eng"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tesseract_language(c.source, false), c.horizontal) << c.source;
    EXPECT_EQ(tesseract_language(c.source, true), c.vertical) << c.source;
  }
  // Lists the data needed for both directions, with a repeated name given once: Japanese needs two
  // files, Korean one.
  EXPECT_EQ(tesseract_languages("ja"), (std::vector<std::string>{"jpn", "jpn_vert"}));
  EXPECT_EQ(tesseract_languages("ko"), (std::vector<std::string>{"kor"}));
}

TEST(JoinTesseractText, JoinsLinesAsTheLanguageWrites) {
  struct Case {
    const char* source;
    const char* text;
    const char* joined;
  };
  // Japanese and Chinese lose the spaces and line breaks around their own characters, but a space
  // between two Latin words stays, as in "Hello world". Korean keeps its spaces and turns a line
  // break into one. In English a run of blanks shrinks to one space, and text made of blanks alone
  // becomes empty.
  const Case cases[] = {
      {"ja", "今日は\nいい 天 気\n\n", "今日はいい天気"},
      {"ja", "OK です\nHello world", "OKですHello world"},
      {"zh-CN", "你 好\n世界", "你好世界"},
      {"ko", "안녕 하세요\n친구", "안녕 하세요 친구"},
      {"en", "WHERE ARE\nYOU   GOING?\n", "WHERE ARE YOU GOING?"},
      {"en", "\n  \n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(join_tesseract_text(c.text, c.source), c.joined) << c.text;
}

// One block of drawn text, as the crop stage would cut it from a bubble.
cv::Mat crop_of(const std::string& text, const char* font, int size, bool vertical, int per_line) {
  return test::draw_text_block(text, font, size, vertical, per_line).image;
}

TEST(TesseractOCR, ReadsADrawnCropInEachLanguage) {
  struct Case {
    const char* source;
    std::string text;
    bool vertical;
    int per_line;
    const char* font;
  };
  // The last number sets how many characters go on a line or column: ten characters at 5 give two
  // columns, five at 3 give columns of 3 and 2. The second crop is wider than tall although its
  // text is vertical, so its shape alone does not reveal the direction.
  const Case cases[] = {
      {"ja", "今日はいい天気ですね", true, 5, test::kCjkFont},  // two columns: taller
      {"ja", "早く逃げろ", true, 3, test::kCjkFont},            // two short columns: wider
      {"ja", "私の名前は山田です", false, 20, test::kCjkFont},  // horizontal Japanese
      {"zh-CN", "我们明天见面吧", false, 20, test::kCjkFont},
      {"zh-TW", "我們明天見面吧", false, 20, test::kCjkFont},
      {"ko", "내일 다시 만나요", false, 20, test::kCjkFont},
      {"en", "Where are you going?", false, 12, test::kComicFont},
  };
  for (const Case& c : cases) {
    TesseractOCR ocr(c.source);
    const cv::Mat crop = crop_of(c.text, c.font, 30, c.vertical, c.per_line);
    // The engine gets the crop without a hint about its direction and has to find it.
    const std::vector<std::string> texts = ocr.recognize({crop});
    ASSERT_EQ(texts.size(), 1u);
    // One misread character is the engine's; a wrong direction or order is far more.
    EXPECT_LE(test::edit_distance(texts[0], c.text), 1u)
        << c.source << (c.vertical ? " vertical: " : ": ") << texts[0];
  }
}

TEST(TesseractOCR, ReadsEveryCropFormAndLeavesUnreadableOnesEmpty) {
  TesseractOCR ocr("en");
  const cv::Mat bgr = crop_of("Good morning!", test::kComicFont, 28, false, 20);
  cv::Mat bgra, grey;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  const std::string png = encode_img(bgr, "png", true);
  // Six crops must give six texts in the same order; the empty image and the undecodable string
  // keep their places with empty texts.
  const std::vector<std::string> texts =
      ocr.recognize({bgr, bgra, grey, png, cv::Mat(), std::string("not an image")});
  EXPECT_EQ(texts, (std::vector<std::string>{"Good morning!", "Good morning!", "Good morning!",
                                             "Good morning!", "", ""}));
}

TEST(TesseractOCR, EachThreadReadsWithItsOwnEngines) {
  TesseractOCR ocr("ja");
  const std::vector<OcrCrop> crops{crop_of("約束を守るよ", test::kCjkFont, 30, true, 4),
                                   crop_of("君の声が聞こえる", test::kCjkFont, 30, true, 8)};
  // A read on the main thread gives the reference, and checking it first separates a plain misread
  // from a threading fault.
  const std::vector<std::string> expected = ocr.recognize(crops);
  ASSERT_EQ(expected, (std::vector<std::string>{"約束を守るよ", "君の声が聞こえる"}));
  // Sized before the threads start and not resized later, so each thread can write to its own
  // element without a lock.
  std::vector<std::vector<std::string>> results(4);
  {
    // A jthread joins when it is destroyed, so leaving this block waits for all four before the
    // results are compared.
    std::vector<std::jthread> threads;
    for (auto& result : results)
      threads.emplace_back([&] {
        // Repeated reads make a thread use its engines again after the first call, while the other
        // threads may be reading too.
        for (int i = 0; i < 3; ++i) result = ocr.recognize(crops);
      });
  }
  for (const auto& result : results) EXPECT_EQ(result, expected);
  // Called once the threads have been joined, so no read is running at that moment.
  ocr.close();
  // Closed engines start again on the next read.
  EXPECT_EQ(ocr.recognize(crops), expected);
}

TEST(TesseractOCR, MissingLanguageDataIsAnEngineInitError) {
  test::TempDir empty;
  // Both the horizontal and the vertical file are reported, in that order, and not just the first
  // one missing.
  EXPECT_EQ(missing_tesseract_data("ja", empty.path()),
            (std::vector<std::filesystem::path>{empty.path() / "jpn.traineddata",
                                                empty.path() / "jpn_vert.traineddata"}));
  // Without a directory the default location is searched, so this test needs the Japanese data to
  // be installed there.
  EXPECT_TRUE(missing_tesseract_data("ja").empty());
  try {
    // The constructor checks for the data, so a missing language shows at start-up and not at the
    // first crop.
    TesseractOCR ocr("ja", empty.path());
    FAIL() << "no error";
  } catch (const OCRError& e) {
    EXPECT_EQ(e.step(), "engine_init");
    EXPECT_EQ(e.details()["missing_files"].size(), 2u);
  }
}

TEST(TesseractOCR, IsAnEngineTypeOfTheOcrProcessor) {
  // The sentence drawn below has 17 characters, well over the limit of 5, so the filter empties
  // it, and one misread letter would not change the outcome.
  OCRProcessor processor(
      "en", std::nullopt,
      {.settings =
           Json{{"engine_type", "Tesseract"}, {"filter_long_text", true}, {"max_text_length", 5}}});
  ASSERT_NE(dynamic_cast<TesseractOCR*>(processor.backend()), nullptr);
  const cv::Mat crop = crop_of("That is a secret.", test::kComicFont, 28, false, 30);
  // The processor's length filter applies to Tesseract's text too.
  EXPECT_EQ(processor.recognize({crop}), std::vector<std::string>{""});
}

}  // namespace
}  // namespace pw
