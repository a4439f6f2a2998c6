/*
 * Runs the two network OCR engines against fake HTTP servers in the test process, then runs both
 * again through OCRProcessor. Crops are mostly encoded names instead of pictures, so the
 * OpenRouter fake can answer with the names it received and a test can see which crop went into
 * which request and in what order. Replies are swapped between calls through members that the
 * server handlers read at request time. The tests cover splitting into chunks, reading replies,
 * retries and fallbacks, key checks, and what callers get when a server fails.
 */
#include <gtest/gtest.h>

#include "ocr/local_server_ocr.hpp"
#include "ocr/ocr_processor.hpp"
#include "ocr/openrouter_ocr.hpp"
#include "openrouter/openrouter_fakes.hpp"
#include "page_common/errors.hpp"
#include "page_common/image_codec.hpp"
#include "page_common/settings.hpp"

namespace pw {
namespace {

using namespace std::chrono_literals;
using test::CannedHttpServer;
using test::CannedResponse;
using test::console;
using test::contains;
using test::RecordedRequest;
using Texts = std::vector<std::string>;

// Tells a chunk request from a single-crop one. Both the fake server and chunk_requests() depend
// on it, so a change to the start of the chunk prompt has to be repeated here.
constexpr const char* kChunkOpening = "You are an OCR assistant.";

// Base64 text that is not an image: it travels unchanged, so a fake server
// can tell the crops apart.
OcrCrop named_crop(const std::string& name) {
  return base64_encode(name);
}

std::vector<OcrCrop> named_crops(std::size_t count) {
  std::vector<OcrCrop> crops;
  for (std::size_t i = 1; i <= count; ++i) crops.push_back(named_crop("crop " + std::to_string(i)));
  return crops;
}

// The image parts of a recorded chat request, decoded back to their names.
Texts image_names(const RecordedRequest& request) {
  Texts names;
  const Json content = Json::parse(request.body)["messages"][0]["content"];
  // Part 0 is the text prompt, so the images start at 1.
  for (std::size_t i = 1; i < content.size(); ++i) {
    const std::string url = content[i]["image_url"]["url"];
    EXPECT_TRUE(url.starts_with("data:image/jpeg;base64,")) << url;
    names.push_back(base64_decode(strip_data_url_prefix(url)));
  }
  return names;
}

// Joins an engine to a fake server that answers chunk and single-crop requests differently, and
// records waits instead of sleeping. Tests change the reply functions or the settings and then
// inspect the recorded requests.
class OpenRouterOCRTest : public testing::Test {
 protected:
  // Starts from the shipped settings and replaces the key and address, so a test that changes
  // nothing else checks the shipped defaults, such as the model and the chunk size.
  Json settings(const std::string& key = "sk-or-test") const {
    Json map = config::ocr.to_dict();
    map["openrouter_api_key"] = key;
    map["openrouter_base_url"] = server.base_url();
    return map;
  }
  std::unique_ptr<OpenRouterOCR> make(const Json& map) {
    std::unique_ptr<OpenRouterOCR> made;
    // Runs inside console() so that what the constructor prints is captured.
    console([&] { made = std::make_unique<OpenRouterOCR>(map, sleeps.function()); });
    return made;
  }
  std::vector<RecordedRequest> chunk_requests() const {
    std::vector<RecordedRequest> chunks;
    // Filters the whole history of the server, so requests of earlier calls in the same test are
    // included.
    for (const auto& request : server.requests())
      if (test::prompt_of(request).starts_with(kChunkOpening)) chunks.push_back(request);
    return chunks;
  }

  // A chunk request gets chunk_reply(names); a single crop gets single_reply(name).
  std::function<std::string(const Texts&)> chunk_reply = [](const Texts& names) {
    return Json(names).dump();
  };
  std::function<std::string(const std::string&)> single_reply = [](const std::string& name) {
    return "read " + name;
  };
  test::RecordedSleeps sleeps;
  // The handler looks up the reply functions on each request, so a test may replace them while the
  // server runs. They are declared before the server, so they are still alive when it is
  // destroyed.
  CannedHttpServer server{CannedHttpServer::RequestHandler([this](const RecordedRequest& request) {
    const Texts names = image_names(request);
    return test::chat_reply(test::prompt_of(request).starts_with(kChunkOpening)
                                ? chunk_reply(names)
                                : single_reply(names.at(0)));
  })};
};

TEST_F(OpenRouterOCRTest, OneCropOrUnbatchedCropsGoOneRequestEach) {
  const auto ocr = make(settings());
  // The same reply inside a chunk would be turned into an empty text; the single-crop path hands
  // it over as it is.
  single_reply = [](const std::string&) { return std::string("-"); };
  const cv::Mat page_crop(10, 20, CV_8UC3, cv::Scalar(30, 60, 90));
  Texts texts;
  std::string log = console([&] { texts = ocr->recognize({page_crop}); });
  EXPECT_EQ(texts, Texts{"-"});  // a lone hyphen is left to the caller
  EXPECT_TRUE(contains(log, "Single image detected, using individual processing...")) << log;

  // The first request of this test, so it belongs to the page crop above.
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.headers.at("x-title"), "Pagewright-OCR");
  EXPECT_EQ(request.headers.at("x-openrouter-provider"), R"({"order": ["alibaba"]})");
  const Json body = Json::parse(request.body);
  EXPECT_EQ(body["model"], "qwen/qwen3.5-flash-02-23");
  EXPECT_EQ(body["max_tokens"], 1024);
  EXPECT_EQ(body["temperature"], 0.1);
  EXPECT_EQ(body["top_p"], 0.9);
  EXPECT_EQ(body["frequency_penalty"], 0.0);
  const Json& content = body["messages"][0]["content"];
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[0], Json({{"type", "text"},
                              {"text",
                               "Transcribe all text in this image. Return only the text. Return - "
                               "if image is gibberish"}}));
  EXPECT_EQ(content[1]["type"], "image_url");
  const std::string url = content[1]["image_url"]["url"];
  ASSERT_TRUE(url.starts_with("data:image/jpeg;base64,"));
  // The crop was sent as JPEG, which is lossy, so its size is compared and not its pixels.
  const cv::Mat sent = decode_img(url);
  EXPECT_EQ(sent.cols, 20);
  EXPECT_EQ(sent.rows, 10);

  // With batching off every crop has a request of its own; escaped line
  // breaks go, real ones stay.
  Json unbatched = settings();
  unbatched["batch_processing_enabled"] = false;
  // A setting that is absent leaves its field out of the request body; no default is put in its
  // place.
  unbatched.erase("temperature");
  const auto one_by_one = make(unbatched);
  // The first break is a backslash followed by the letter n, the last one a real newline. Removing
  // the two characters turns "read\n crop 1" into "read crop 1", and the newline at the end
  // survives.
  single_reply = [](const std::string& name) { return "read\\n " + name + "\n"; };
  log = console([&] { texts = one_by_one->recognize(named_crops(2)); });
  EXPECT_EQ(texts, (Texts{"read crop 1\n", "read crop 2\n"}));
  EXPECT_TRUE(contains(log, "Batch processing disabled, using individual processing..."));
  // One request for the page crop earlier and two for these crops.
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_FALSE(Json::parse(server.requests().back().body).contains("temperature"));
}

TEST_F(OpenRouterOCRTest, SixtyCropsGoOutInChunksOfTwentyFive) {
  const auto ocr = make(settings());
  Texts texts;
  std::string log = console([&] { texts = ocr->recognize(named_crops(60)); });
  ASSERT_EQ(texts.size(), 60u);
  // Texts must come back in crop order across the chunk borders, for example "crop 26" at index
  // 25.
  for (std::size_t i = 0; i < 60; ++i) EXPECT_EQ(texts[i], "crop " + std::to_string(i + 1));

  const auto chunks = chunk_requests();
  ASSERT_EQ(chunks.size(), 3u);
  // The expected limits amount to 150 tokens per image: 25 * 150 = 3750 and 10 * 150 = 1500.
  const std::pair<std::size_t, int> expected[] = {{25, 3750}, {25, 3750}, {10, 1500}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(image_names(chunks[i]).size(), expected[i].first);
    EXPECT_EQ(Json::parse(chunks[i].body)["max_tokens"], expected[i].second);
  }
  // Two full chunks take crops 1 to 50, so the third starts at 51. This also relies on the chunks
  // arriving in order.
  EXPECT_EQ(image_names(chunks[2]).front(), "crop 51");
  EXPECT_EQ(test::prompt_of(chunks[0]),
            "You are an OCR assistant. Transcribe all text from each image provided.\n"
            "\n"
            "IMPORTANT:\n"
            "- Return results as a JSON array\n"
            "- Array length MUST match number of images (25)\n"
            "- Each element is the transcribed text from the corresponding image\n"
            "- If image contains no readable text or is gibberish, simply use \"-\" for output\n"
            "- If an image is too hard, simply use \"-\" for output\n"
            "- Return ONLY the JSON array, no explanation\n"
            "\n"
            "Example format for 25 images:\n"
            "[\"Text from image 1\", \"Text from image 2\", ...]\n"
            "\n"
            "Now transcribe the following 25 images:");
  EXPECT_TRUE(contains(log, "Processing 60 images in 3 batch(es) (chunk_size=25)")) << log;
  EXPECT_TRUE(contains(log, "Processing batch chunk 3/3 (10 images)..."));
  // The timeouts tested here fit 10 seconds plus 2 per image: 60 for 25 images, 30 for 10 and 16
  // for the 3 below.
  EXPECT_TRUE(contains(log, "  Sending batch request for 25 images (timeout: 60s)..."));
  EXPECT_TRUE(contains(log, "  Sending batch request for 10 images (timeout: 30s)..."));
  EXPECT_TRUE(contains(log, "  Batch 3: Successfully processed 10 images"));
  EXPECT_TRUE(contains(log, "Batch processing complete: 60 results"));

  log = console([&] { texts = ocr->recognize(named_crops(3)); });
  EXPECT_TRUE(contains(log, "  Sending batch request for 3 images (timeout: 16s)...")) << log;
  // Three images at 150 tokens would give 450, below the lower limit of 1024, so the limit is
  // sent.
  EXPECT_EQ(Json::parse(chunk_requests().back().body)["max_tokens"], 1024);
}

TEST(OpenRouterChunkReply, ReadsTheFormsModelsWrite) {
  // Each reply is read as the answer for two crops, and the result has two entries whatever the
  // reply holds. A third text is dropped, as in "a|||b|||c", and a missing second one becomes
  // empty. An object whose keys are not plain numbers, such as "01", is kept whole as the first
  // text. A bare JSON string goes down the plain-text path and keeps its quotes.
  const struct {
    const char* reply;
    Texts expected;
    const char* warning;
  } cases[] = {
      {"```json\n[\"a\", \"-\"]\n```", {"a", ""}, nullptr},
      {"  ```json\n[\"a\",\n \"b\"]  \n```  \n", {"a", "b"}, nullptr},
      {R"({"2": "b", "1": "a"})", {"a", "b"}, nullptr},
      {R"({"10": "b", "9": "a"})", {"a", "b"}, nullptr},  // numeric order, not text order
      {R"({"results": ["x", "y"]})", {"x", "y"}, nullptr},
      {R"(["a\\nb ", "  c  "])", {"ab", "c"}, nullptr},
      {R"(["only"])", {"only", ""}, "Warning: Expected 2 results, got 1"},
      {"a|||b|||c", {"a", "b"}, "Warning: Expected 2 results, got 3"},
      {"a\n---\nb", {"a", "b"}, "Warning: JSON parsing failed: "},
      {"a\n\n - ", {"a", ""}, "Warning: JSON parsing failed: "},
      {R"({"01": "a", "2": "b"})",
       {R"({"01": "a", "2": "b"})", ""},
       "Warning: Unable to parse batch response, returning as single result"},
      {"\"just text\"", {"\"just text\"", ""}, "Warning: JSON parsing failed: "},
  };
  for (const auto& c : cases) {
    Texts texts;
    const std::string log = console([&] { texts = parse_chunk_reply(c.reply, 2); });
    EXPECT_EQ(texts, c.expected) << c.reply;
    // A null warning means that the log is not checked for that reply.
    if (c.warning) {
      EXPECT_TRUE(contains(log, c.warning)) << c.reply << "\n" << log;
    }
  }
  console([] {
    // An element that is not a string throws; it is neither converted nor replaced by an empty
    // text. The chunk loop treats this as a failed attempt, which the next test uses to force
    // retries.
    EXPECT_THROW(parse_chunk_reply("[1, 2]", 2), std::runtime_error);
    EXPECT_THROW(parse_chunk_reply(R"({"results": ["a", null]})", 2), std::runtime_error);
  });
}

TEST_F(OpenRouterOCRTest, AChunkThatKeepsFailingIsRetriedThenRedoneCropByCrop) {
  // Valid JSON of the right length whose elements are numbers, so parsing fails on each attempt
  // although the request itself succeeds.
  chunk_reply = [](const Texts&) { return std::string("[1, 2]"); };
  const auto lenient = make(settings());
  Texts texts;
  std::string log = console([&] { texts = lenient->recognize(named_crops(2)); });
  EXPECT_EQ(texts, (Texts{"read crop 1", "read crop 2"}));
  // The default allows two attempts per chunk. Together with one request for each of the two crops
  // in the fallback, that makes the four requests below.
  EXPECT_EQ(chunk_requests().size(), 2u);
  EXPECT_EQ(server.requests().size(), 4u);
  // One wait between the two attempts; none follows the last attempt before the fallback starts.
  EXPECT_EQ(sleeps.waits(), std::vector<std::chrono::milliseconds>{1s});
  EXPECT_TRUE(contains(log, "  Batch 1 attempt 1/2: Error: OCR result is not text: 1")) << log;
  EXPECT_TRUE(contains(log, "Batch chunk 1 failed: OCR result is not text: 1"));
  EXPECT_TRUE(contains(log, "Falling back to individual processing for this chunk..."));

  // Without the fallback the page fails, after waits of 1 s and 2 s for three attempts.
  Json strict = settings();
  strict["batch_fallback_on_parse_error"] = false;
  // Three attempts have two gaps between them, and the wait doubles from 1 s to 2 s.
  strict["batch_max_retries"] = 3;
  const auto ocr = make(strict);
  try {
    console([&] { ocr->recognize(named_crops(2)); });
    ADD_FAILURE() << "a failed chunk passed";
  } catch (const OCRError& e) {
    EXPECT_EQ(e.step(), "process");
    EXPECT_EQ(e.message(), "Unexpected error during OCR processing: OCR result is not text: 1");
  }
  // The recorder is shared by both engines of this test: the first 1s is from the lenient run, the
  // other two from the strict one.
  EXPECT_EQ(sleeps.waits(), (std::vector<std::chrono::milliseconds>{1s, 1s, 2s}));
}

TEST_F(OpenRouterOCRTest, KeyChecks) {
  try {
    // The constructor itself rejects this key, so the mistake shows before any page is read.
    console([&] { OpenRouterOCR(settings("")); });
    ADD_FAILURE() << "built without a key";
  } catch (const OCRError& e) {
    EXPECT_EQ(e.step(), "engine_init");
    EXPECT_EQ(e.message(), "OpenRouter API key is missing or not configured");
    EXPECT_EQ(e.details(), Json({{"engine", "OpenRouter"}}));
  }

  // The placeholder passes the settings check; the client then sends nothing,
  // and the individual path (directly or as the chunk fallback) reports it.
  const auto ocr = make(settings(OPENROUTER_PLACEHOLDER_KEY));
  // One crop goes straight to the individual path, while three try a chunk first and reach it
  // through the fallback. Both must end in the same error.
  for (std::size_t crops : {1, 3}) {
    try {
      console([&] { ocr->recognize(named_crops(crops)); });
      ADD_FAILURE() << "read without a key";
    } catch (const OCRError& e) {
      EXPECT_EQ(e.step(), "process_batch");
      EXPECT_EQ(e.message(), "OpenRouter API key is not configured");
    }
  }
  EXPECT_TRUE(server.requests().empty());
  // An empty list returns before the key is looked at, so even this engine does not throw.
  const std::string log = console([&] { EXPECT_EQ(ocr->recognize({}), Texts{}); });
  EXPECT_TRUE(contains(log, "No crops provided for OCR."));
}

// Joins the local-server engine to a fake that gives the same answer to any request until a test
// changes it.
class LocalServerOCRTest : public testing::Test {
 protected:
  std::unique_ptr<LocalServerOCR> make() {
    std::unique_ptr<LocalServerOCR> made;
    console([&] {
      made = std::make_unique<LocalServerOCR>(Json{{"ocr_server_url", server.base_url() + "/ocr"}});
    });
    return made;
  }

  // Declared before the server, whose handler copies it for every request. A test assigns a new
  // value between calls to change the answer.
  CannedResponse next{200, R"({"results": ["a", "b"]})"};
  CannedHttpServer server{[this](const std::string&) { return next; }};
};

TEST_F(LocalServerOCRTest, SendsEveryCropInOneRequestAndReturnsWhatTheServerSends) {
  const auto ocr = make();
  const cv::Mat wide(100, 2000, CV_8UC3, cv::Scalar(1, 2, 3));
  // Encoded once and used both as input and as the expected value, so the comparison below is
  // exact.
  const std::string png = encode_img(cv::Mat(20, 30, CV_8UC3, cv::Scalar(9, 9, 9)), "png", true);
  Texts texts;
  const std::string log = console([&] {
    texts = ocr->recognize({wide, "data:image/png;base64," + png, wide});
  });
  EXPECT_EQ(texts, (Texts{"a", "b"}));  // not padded: the count is the server's
  EXPECT_TRUE(contains(log, "Starting OCR for 3 images using Local Server (Batch Mode)..."));
  EXPECT_TRUE(contains(log, "Warning: Received 2 results for 3 images.")) << log;
  EXPECT_TRUE(contains(log, "OCR finished. Processed 2/3 images."));

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/ocr");
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  const Json body = Json::parse(request.body);
  ASSERT_EQ(body.size(), 1u);
  ASSERT_EQ(body["images"].size(), 3u);
  // The width is limited to 1024 and the height follows the ratio: 100 * 1024 / 2000 = 51.2, which
  // becomes 51.
  const cv::Mat shrunk = decode_img(body["images"][0].get<std::string>());
  EXPECT_EQ(shrunk.cols, 1024);
  EXPECT_EQ(shrunk.rows, 51);
  EXPECT_EQ(body["images"][1], png);  // small enough: sent as it came, without the prefix
}

TEST_F(LocalServerOCRTest, AnyFailureGivesOneEmptyTextPerCrop) {
  const auto ocr = make();
  // Five crops make the two outcomes easy to tell apart: a failure gives five texts, while a
  // "text" reply gives a single one that is not padded.
  const std::vector<OcrCrop> five(5, named_crop("x"));
  struct Case {
    unsigned status;
    std::string body;
    Texts expected;
    const char* log;
  };
  // The status is checked as well as the body: the reply with status 500 has a well-formed result
  // list and still fails. A bare array is refused too, because the results are expected inside an
  // object.
  const std::vector<Case> cases = {
      {200, R"({"text": "all of it"})", {"all of it"}, nullptr},
      {200, R"({"status": "ok"})", Texts(5),
       "Error processing batch: Unexpected response format: "},
      {200, R"(["a"])", Texts(5), "Error processing batch: Unexpected response format: "},
      {500, R"({"results": []})", Texts(5), "OCR Server batch request failed: HTTP error 500"},
      {200, "<html>", Texts(5), "OCR Server batch request failed: "},
  };
  for (const auto& c : cases) {
    next = {c.status, c.body};
    Texts texts;
    const std::string log = console([&] { texts = ocr->recognize(five); });
    EXPECT_EQ(texts, c.expected) << c.body;
    if (c.log) {
      EXPECT_TRUE(contains(log, c.log)) << log;
    }
  }
  // Counted beforehand, as the loop has already sent requests; an equal count afterwards proves
  // that empty input sends none.
  const auto sent = server.requests().size();
  const std::string log = console([&] { EXPECT_EQ(ocr->recognize({}), Texts{}); });
  EXPECT_TRUE(contains(log, "No images provided for OCR."));
  EXPECT_EQ(server.requests().size(), sent);
}

TEST(LocalServerOCR, DefaultSettings) {
  // The shipped settings name no server: every call fails without a request.
  std::optional<LocalServerOCR> shipped;
  console([&] { shipped.emplace(config::ocr.to_dict()); });
  EXPECT_EQ(shipped->server_url(), "");
  Texts texts;
  const std::string log = console([&] { texts = shipped->recognize(named_crops(2)); });
  EXPECT_EQ(texts, Texts(2));
  const auto first = log.find("OCR Server batch request failed: ");
  EXPECT_NE(first, std::string::npos) << log;
  // The message must not occur a second time: the two crops share one batch and fail once, not
  // crop by crop.
  EXPECT_EQ(log.find("OCR Server batch request failed: ", first + 1), std::string::npos);

  EXPECT_DOUBLE_EQ(shipped->timeout_for(10), 80);
  std::optional<LocalServerOCR> bare;
  // With no settings at all the engine falls back to its own address and worker count, which
  // differ from the shipped settings above.
  console([&] { bare.emplace(Json::object()); });
  EXPECT_EQ(bare->server_url(), "http://127.0.0.1:3500/ocr");
  EXPECT_EQ(bare->max_workers(), 2);
}

// Both servers run throughout and one settings map names both, so the engine type alone decides
// which of them is asked.
TEST(OCRProcessorEngines, OpenRouterAndOCRServerReadCropsThroughTheirServices) {
  CannedHttpServer openrouter{[](const std::string&) { return test::chat_reply(R"(["A", "B"])"); }};
  CannedHttpServer ocr_server{[](const std::string&) {
    return CannedResponse{200, R"({"results": ["x", "y"]})"};
  }};
  const cv::Mat crop(12, 24, CV_8UC3, cv::Scalar(200, 200, 200));

  Json settings = config::ocr.to_dict();
  settings["openrouter_api_key"] = "sk-or-test";
  settings["openrouter_base_url"] = openrouter.base_url();
  settings["ocr_server_url"] = ocr_server.base_url() + "/ocr";
  const struct {
    const char* engine;
    Texts expected;
    const CannedHttpServer& server;
  } cases[] = {{"OpenRouter", {"A", "B"}, openrouter}, {"OCRServer", {"x", "y"}, ocr_server}};
  for (const auto& c : cases) {
    settings["engine_type"] = c.engine;
    console([&] {
      OCRProcessor processor("ja", std::nullopt, {.settings = settings});
      EXPECT_EQ(processor.recognize({crop, crop}), c.expected) << c.engine;
      processor.close();
    });
    // One request for two crops: both engines send them together.
    EXPECT_EQ(c.server.requests().size(), 1u) << c.engine;
  }

  settings["engine_type"] = "OpenRouter";
  settings["openrouter_api_key"] = "";
  try {
    // The processor wraps the engine's error, and the message keeps the inner step tag. The step
    // "engine_init" therefore shows up both as the outer step and inside the text.
    console([&] { OCRProcessor("ja", std::nullopt, {.settings = settings}); });
    ADD_FAILURE() << "built without a key";
  } catch (const OCRError& e) {
    EXPECT_EQ(e.step(), "engine_init");
    EXPECT_EQ(
        e.message(),
        "Failed to initialize OCR backend: [engine_init] OpenRouter API key is missing or not "
        "configured");
  }
}

}  // namespace
}  // namespace pw
