/*
 * Drives the manga module through its socket messages and checks replies, files on disk and the
 * requests that reach the translator. A typical test loads the module, writes pages, sends a
 * request and reads the replies in order, so a message left unread becomes the answer to the next
 * step. Where a test must act in the middle of a job, it sets the script's delay and waits for a
 * certain progress message first. The fixture's server and models are fresh for each test, so
 * tests may delete models or swap the page module. The last two tests need no server and check
 * sorting, extensions and timestamps directly.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <thread>

#include "handlers/manga_fixture.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "manga/folder_images.hpp"
#include "page/page_document.hpp"
#include "page_common/image_codec.hpp"
#include "support/bubble_pages.hpp"
#include "support/fake_chat_service.hpp"
#include "support/scripted_backend.hpp"
#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manga_test::kModels;
using manga_test::MangaModuleTest;
using manga_test::write_page;
using test::write_file;
using test::WsTestClient;

// Translates a three-page volume through the chat service and then reads the requests it received,
// which shows what the translator was given and not just what came out.
TEST_F(MangaModuleTest, PagesGoWholeWithTheEarlierPageAsContextAndTheirOwnTerms) {
  registry.set_translation_aids(nullptr, std::make_shared<GlossaryStore>(files()));
  // With pages = 1, page 3 is shown page 2 but no longer page 1.
  registry.set_litellm_config({.model = "openai/fake",
                               .api_key = "",
                               .api_base = chat.base_url(),
                               .context = {.mode = "page", .pages = 1}});
  ASSERT_TRUE(registry.load("litellm"));
  ASSERT_TRUE(registry.set_active("litellm"));
  for (const char* name : {"p1.png", "p2.png", "p3.png"}) write_page(files() / "vol" / name);
  load();
  client.send_text(R"({"type":"translate_manga_folder","job_id":"v1","folder_path":"files/vol"})");
  const Json done = next_of_type("manga_folder_complete");
  EXPECT_EQ(done["succeeded"], 3);
  // Usage is summed over the batch: three requests with 30 tokens in and 15 out average 10 and 5 a
  // request.
  EXPECT_EQ(done["usage"], (Json{{"requests", 3}, {"tokens_in", 30}, {"tokens_out", 15}}));

  // One request a page, holding all its blocks; each page after the first
  // is shown the page before it (the setting keeps one), translated.
  const std::vector<Json> sent = chat.sent_messages();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<Json> requests;
  for (const Json& messages : sent) {
    const std::string user = messages.back()["content"];
    // The user message may have text before its JSON, so parsing starts at the first brace.
    requests.push_back(Json::parse(user.substr(user.find('{'))));
  }
  // The segment read further down as the glossary term must exist.
  ASSERT_FALSE(requests[0]["segments"].empty());
  EXPECT_EQ(requests[0]["context"], Json::array());
  for (std::size_t page = 1; page < 3; ++page) {
    // The expected context is built from what was sent for the page before, paired with the reply
    // the chat service gives, T(text). For page 3 that means the segments of page 2 only.
    Json expected = Json::array();
    for (const Json& segment : requests[page - 1]["segments"])
      expected.push_back({{"text", segment["text"]},
                          {"translation", "T(" + segment["text"].get<std::string>() + ")"}});
    EXPECT_EQ(requests[page]["context"], expected) << "page " << page + 1;
  }

  // A term that occurs on the page reaches the instructions; one that does not, does not.
  const std::string on_page = requests[0]["segments"][0]["text"];
  // The term is whatever was read from page 1, so the test does not depend on what the OCR model
  // makes of the blocks. The glossary is written after the first batch and still has to reach the
  // second.
  write_file(files() / "vol" / "glossary.tsv", on_page + "\tNAME\nabsent-term\tNONE\n");
  client.send_text(R"({"type":"translate_manga_folder","job_id":"v2","folder_path":"files/vol"})");
  next_of_type("manga_folder_complete");
  // The last request is for the last page. It is drawn like the first, so the term taken from page
  // 1 occurs there too. The instructions are the first message of a request.
  const std::string system = chat.sent_messages().back().front()["content"];
  EXPECT_NE(system.find(on_page + " \u2192 NAME"), std::string::npos) << system;
  EXPECT_EQ(system.find("absent-term"), std::string::npos);
}

// Follows one module through its whole life, message by message: load, repeated load, one page,
// unload. Reading with next() rather than next_of_type() makes an additional or missing message
// fail.
TEST_F(MangaModuleTest, LoadsTranslatesAPageAndUnloads) {
  // A learned inpainter placed: its name is in the status, and it cleans.
  fs::create_directories(server.root() / "models" / "inpainting");
  fs::copy_file(kModels / "inpainting" / "inpainter.onnx",
                server.root() / "models" / "inpainting" / "inpainter.onnx");
  client.send_text(R"({"type":"load_manga_module","ocr_lang":"","source_lang":"ja"})");
  std::vector<std::string> progress;
  // Six steps, each a progress message followed by a status, make the twelve messages of a load.
  for (int i = 0; i < 6; ++i) {
    const Json p = next();
    EXPECT_EQ(p["type"], "manga_module_progress");
    progress.push_back(p["message"]);
    EXPECT_EQ(next()["type"], "manga_module_status");
  }
  EXPECT_EQ(progress,
            (std::vector<std::string>{"Loading manga translation module", "Textbox detector loaded",
                                      "Textbox cropper ready", "OCR processor loaded",
                                      "Inpainter ready", "Manga module ready"}));
  // A load sent to a ready module is answered with a status directly, without going through the
  // six steps again.
  client.send_text(R"({"type":"load_manga_module"})");
  const Json status = next();
  EXPECT_EQ(status["state"], "ready");
  EXPECT_EQ(status["loaded_components"],
            Json({"detector", "cropper", "ocr", "inpainter", "translator_adapter"}));
  EXPECT_EQ(status["translator_backend"], "google");
  EXPECT_EQ(status["translator_ready"], true);
  // The detector and the inpainter are reported by the file name of their model.
  EXPECT_EQ(status["engines"], Json({{"detector", "model-v8-1l.onnx"},
                                     {"ocr", "MangaOcrOrt"},
                                     {"inpainter", "inpainter.onnx"}}));

  // The upper-case extension must be accepted, and the messages must return the path with its case
  // unchanged.
  write_page(files() / "ch1" / "p01.PNG");
  client.send_text(
      R"({"type":"translate_manga_image","job_id":" j1 ","file_path":"files/ch1/p01.PNG","persist_result":true})");
  // The id was sent as " j1 " and comes back trimmed.
  EXPECT_EQ(next()["active_jobs"][0]["job_id"], "j1");  // accepted
  EXPECT_EQ(next()["state"], "running");
  // One page goes through six stages, numbered from 1.
  for (int current = 1; current <= 6; ++current) {
    const Json p = next();
    EXPECT_EQ(p["type"], "manga_translation_progress");
    EXPECT_EQ(p["current"], current);
    EXPECT_EQ(p["file_path"], "files/ch1/p01.PNG");
  }
  const Json result = next();
  ASSERT_EQ(result["type"], "manga_translation_result") << result.dump().substr(0, 300);
  // The output name is the page's stem plus a suffix, always as .jpg: p01.PNG becomes
  // p01_manga_translation.jpg in the same folder.
  EXPECT_EQ(result["output_path"], "files/ch1/p01_manga_translation.jpg");
  EXPECT_EQ(result["width"], 640);
  EXPECT_TRUE(fs::exists(files() / "ch1" / "p01_manga_translation.jpg"));
  EXPECT_EQ(next()["state"], "ready");

  client.send_text(R"({"type":"unload_manga_module","force":true})");
  EXPECT_EQ(next()["message"], "Unloading manga module");
  // Skips to the second progress message of the unload, so that the next message is the final
  // status.
  next_of_type("manga_module_progress");
  const Json unloaded = next();
  EXPECT_EQ(unloaded["state"], "unloaded");
  // The load time stays in the status after the module is gone.
  EXPECT_TRUE(unloaded["loaded_at"].is_string());
}

// The other models are still in place, so the missing detector alone must stop the load.
TEST_F(MangaModuleTest, ALoadWithoutTheDetectorModelEndsInError) {
  fs::remove(server.root() / "models" / "detection" / "model-v8-1l.onnx");
  client.send_text(R"({"type":"load_manga_module"})");
  Json progress;
  // Steps before the failure may report progress too, so read on until one has the error state.
  do progress = next_of_type("manga_module_progress");
  while (progress["state"] != "error");
  // Only the start is compared, since what follows the fixed text is not the same on every
  // machine.
  EXPECT_TRUE(progress["message"].get<std::string>().starts_with(
      "Manga module load failed: [model_load] ONNX model not found"));
  const Json status = next();
  EXPECT_EQ(status["state"], "error");
  EXPECT_EQ(status["loaded_components"], Json::array());
  // After a failed load the engines are all null, not just the one whose model was missing.
  EXPECT_EQ(status["engines"], Json({{"detector", nullptr}, {"ocr", nullptr}, {"inpainter", nullptr}}));
}

// Here the shared library cannot be found, rather than a model. The same server must then recover
// once the library is back, without a restart.
TEST_F(MangaModuleTest, APageModuleThatCannotBeLoadedEndsTheLoadInErrorWithTheReason) {
  test::TempDir elsewhere;
  // Takes effect although the server is already running, because the fixture asks make_pipeline at
  // each use.
  make_pipeline = page_module_factory({elsewhere.path()});
  client.send_text(R"({"type":"load_manga_module"})");
  Json progress;
  do progress = next_of_type("manga_module_progress");
  while (progress["state"] != "error");
  // The text names the directory searched, so whoever runs the server can see where the module was
  // expected.
  EXPECT_EQ(progress["message"],
            "Manga module load failed: Cannot load the page pipeline: its module "
            "pagewright_pages.so was not found (looked in " +
                elsewhere.path().string() + ")");
  EXPECT_EQ(next()["state"], "error");

  // Found where the server looks, the same module loads.
  make_pipeline = page_module_factory();
  // Loading again starts from the error state left by the first attempt.
  load();
}

// Removes the models the fixture placed and leaves only the default detector, then reads a page of
// real Japanese text. It covers what the module falls back on: Tesseract for OCR and no inpainter.
TEST_F(MangaModuleTest, WithNoModelsPlacedTheDefaultsTranslateAPage) {
  fs::remove_all(server.root() / "models");
  fs::create_directories(server.root() / "models" / "default");
  const fs::path detector = PW_DEFAULT_MODELS_DIR "/ch_PP-OCRv4_det_infer.onnx";
  // The detector comes from the setup step and not from the test itself, so its absence is
  // reported with the command that fetches it.
  ASSERT_TRUE(fs::exists(detector)) << "run scripts/setup";
  fs::copy_file(detector, server.root() / "models" / "default" / detector.filename());
  load();
  client.send_text(R"({"type":"get_manga_module_status"})");
  EXPECT_EQ(next_of_type("manga_module_status")["engines"],
            Json({{"detector", "ch_PP-OCRv4_det_infer.onnx"}, {"ocr", "Tesseract"},
                  {"inpainter", nullptr}}));

  const test::BubblePage page =
      test::make_bubble_page({800, 1100},
                             {{"約束を守るよ", true, 32, 3, test::kCjkFont},
                              {"君の声が聞こえる", true, 30, 8, test::kCjkFont},
                              {"お腹がすいた", true, 34, 6, test::kCjkFont}},
                             11);
  ASSERT_EQ(page.blocks.size(), 3u);
  fs::create_directories(files() / "ch2");
  cv::imwrite((files() / "ch2" / "p01.png").string(), page.image);
  client.send_text(
      R"({"type":"translate_manga_image","job_id":"d1","file_path":"files/ch2/p01.png","source_lang":"ja","persist_result":true})");
  const Json result = next_of_type("manga_translation_result");
  EXPECT_EQ(result["output_path"], "files/ch2/p01_manga_translation.jpg");
  // One text per bubble, in reading order; Tesseract may misread a little.
  std::vector<std::string> read;
  {
    // The script's requests are shared with the threads that translate, so they are read under its
    // mutex.
    std::lock_guard lock(script.mutex);
    for (const std::string& request : script.requests) {
      // One request can hold several texts, one on each line; splitting them gives one entry per
      // bubble however they were grouped.
      std::istringstream lines(request);
      for (std::string line; std::getline(lines, line);) read.push_back(line);
    }
  }
  // The counts must agree before the loop below uses one index for both lists.
  ASSERT_EQ(read.size(), page.blocks.size());
  std::size_t errors = 0, length = 0;
  std::string shown;
  for (std::size_t i = 0; i < read.size(); ++i) {
    errors += test::edit_distance(read[i], page.blocks[i].text);
    // Counts characters and not bytes: these Japanese characters take three bytes each in UTF-8,
    // which would make the limit three times too generous.
    length += count_code_points(page.blocks[i].text);
    shown += "\n  '" + read[i] + "' for '" + page.blocks[i].text + "'";
  }
  // The three texts have 6, 8 and 6 characters, 20 in all. Four errors pass (4 * 5 = 20) and five
  // fail (25 > 20).
  EXPECT_LE(errors * 5, length) << "more than a fifth of the characters misread:" << shown;
}

// Each request is wrong in one way and must get the message for exactly that, so the table also
// fixes the wording clients see.
TEST_F(MangaModuleTest, RefusesRequestsInOrder) {
  write_page(files() / "p.png");
  write_file(files() / "notes.txt", "x");
  write_file(server.root() / "outside.png", "x");
  // Takes the very next message as the answer, so a refusal must be a single message with nothing
  // sent before it.
  auto refusal = [&](const std::string& request) {
    client.send_text(request);
    Json reply = next();
    EXPECT_EQ(reply["type"], "manga_translation_error") << request;
    return reply;
  };
  // The page exists and the id is fine, so the module's state is the only reason to refuse.
  EXPECT_EQ(
      refusal(
          R"({"type":"translate_manga_image","job_id":"j","file_path":"files/p.png"})")["error"],
      "Manga module is not ready (current state: unloaded)");
  // A refusal for an unready module is followed by a status. The ones below are not, or refusal()
  // would read that status as its next reply.
  next();  // status
  load();
  const struct {
    const char* request;
    // The blank id trims down to nothing. The file outside.png does exist, one level above files,
    // so the second case is refused for where it lies and not for being absent.
    const char* error;
  } cases[] = {
      {R"({"type":"translate_manga_image","job_id":"   "})", "No job_id provided"},
      {R"({"type":"translate_manga_image","job_id":"j","file_path":"files/../outside.png"})",
       "Invalid file path"},
      {R"({"type":"translate_manga_image","job_id":"j","file_path":"files/none.png"})",
       "File not found"},
      {R"({"type":"translate_manga_image","job_id":"j","file_path":"files/notes.txt"})",
       "Only image files are supported"},
      {R"({"type":"translate_manga_image","job_id":"j"})", "No file_path or image_base64 provided"},
      {R"({"type":"translate_manga_image","job_id":"j","file_path":"files/p.png","reading_direction":"up"})",
       R"(Invalid 'reading_direction': expected "auto", "rtl" or "ltr")"},
      {R"({"type":"translate_manga_image","job_id":"j","file_path":"files/p.png","translate_outside":"no"})",
       "Invalid 'translate_outside': expected true or false"},
      {R"({"type":"translate_manga_image","job_id":"j","file_path":"files/p.png","cleaning":"blur"})",
       R"(Invalid 'cleaning': expected "auto", "fill", "inpaint" or "model")"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.request)["error"], c.error) << c.request;
  EXPECT_EQ(refusal(R"({"type":"cancel_manga_translation","job_id":"gone"})")["error"],
            "Unknown manga translation job");
  // Folder jobs answer with a reply type of their own, so refusal() cannot be used for them.
  client.send_text(R"({"type":"cancel_manga_folder","job_id":"b"})");
  EXPECT_EQ(next()["error"], "No active folder batch job with id: b");
  // A value of the wrong kind, here true, gets the same text as an unknown word such as "up".
  client.send_text(
      R"({"type":"translate_manga_folder","job_id":"b","folder_path":"files","reading_direction":true})");
  const Json folder = next();
  EXPECT_EQ(folder["error"], R"(Invalid 'reading_direction': expected "auto", "rtl" or "ltr")");
  EXPECT_EQ(folder["code"], "bad_request");
  // The number 1 is not accepted in place of true.
  client.send_text(
      R"({"type":"translate_manga_folder","job_id":"b","folder_path":"files","translate_outside":1})");
  const Json outside = next();
  EXPECT_EQ(outside["error"], "Invalid 'translate_outside': expected true or false");
  EXPECT_EQ(outside["code"], "bad_request");
}

// Cancelling takes two steps: the request is shown at once in the status, and the job ends later,
// when it reaches its next boundary.
TEST_F(MangaModuleTest, CancelsAJobAtTheNextBoundary) {
  load();
  write_page(files() / "p.png");
  // The delay keeps the translation busy long enough for the cancel request to arrive while the
  // job is still running.
  script.delay_ms = 300;
  client.send_text(R"({"type":"translate_manga_image","job_id":"j","file_path":"files/p.png"})");
  for (Json m = next(); m["type"] != "manga_translation_progress" || m["stage"] != "ocr";
       m = next()) {
  }
  client.send_text(R"({"type":"cancel_manga_translation","job_id":"j"})");
  // The job is still listed while it winds down, marked as cancelled.
  EXPECT_EQ(next()["active_jobs"][0]["cancel_requested"], true);
  const Json end = next_of_type("manga_translation_cancelled");
  EXPECT_EQ(end["job_id"], "j");
  // The module itself stays loaded and can take the next job.
  EXPECT_EQ(next()["state"], "ready");
}

// Covers three things on one folder: a full batch into an output folder, a batch stopped partway,
// and batches that are refused.
TEST_F(MangaModuleTest, FolderBatchesRunInNaturalOrderAndCanBeCancelled) {
  load();
  // Written out of order on purpose. Plain text order would give 1, 10, 2, and natural order gives
  // 1, 2, 10.
  for (const char* name : {"10.png", "2.png", "1.png"}) write_page(files() / "book" / name);
  // Neither the listing nor a batch may include the GIF.
  write_file(files() / "book" / "cover.gif", "gif");
  client.send_text(R"({"type":"list_folder_images","folder_path":"files/book"})");
  EXPECT_EQ(next()["images"], Json({"files/book/1.png", "files/book/2.png", "files/book/10.png"}));

  // The folder is given here without the leading files/, and the reply lists its pages with it, so
  // both forms lead to the same place.
  client.send_text(
      R"({"type":"translate_manga_folder","job_id":"b1","folder_path":"book","output_folder":"out"})");
  EXPECT_EQ(next()["state"], "running");
  EXPECT_EQ(next()["images"], Json({"files/book/1.png", "files/book/2.png", "files/book/10.png"}));
  const std::vector<std::string> types = types_until("manga_folder_complete");
  // Six stages for each of three pages make 18 progress messages.
  EXPECT_EQ(std::count(types.begin(), types.end(), "manga_folder_image_progress"), 18);
  EXPECT_EQ(std::count(types.begin(), types.end(), "manga_folder_image_complete"), 3);
  EXPECT_EQ(next()["state"], "ready");
  // In a separate output folder a page keeps its own name. Without one it is written beside the
  // source with _translated added, as the next batch shows.
  EXPECT_TRUE(fs::exists(files() / "out" / "10.png"));

  // Cancelled on the third of five pages: two processed, the third not written.
  for (const char* name : {"3.png", "4.png"}) write_page(files() / "book" / name);
  script.delay_ms = 200;
  client.send_text(R"({"type":"translate_manga_folder","job_id":"b2","folder_path":"files/book"})");
  // The order is now 1, 2, 3, 4, 10 and image_index counts from 0, so index 2 is 3.png, stopped at
  // an early stage.
  for (Json m = next(); !(m["type"] == "manga_folder_image_progress" && m["image_index"] == 2 &&
                          m["stage"] == "crop");
       m = next()) {
  }
  client.send_text(R"({"type":"cancel_manga_folder","job_id":"b2"})");
  const Json cancelled = next_of_type("manga_folder_cancelled");
  // Pages 1 and 2 were finished; the page that was interrupted is not counted.
  EXPECT_EQ(cancelled["processed"], 2);
  EXPECT_EQ(cancelled["total"], 5);
  EXPECT_TRUE(fs::exists(files() / "book" / "2_translated.png"));
  EXPECT_FALSE(fs::exists(files() / "book" / "3_translated.png"));

  const struct {
    const char* request;
    // The second case names the input folder in its other form, book against files/book, so the
    // two are compared after they are resolved. The third folder holds nothing but a GIF.
    const char* error;
  } refusals[] = {
      {R"({"type":"translate_manga_folder","job_id":"b3","folder_path":"../.."})",
       "Invalid folder path (path traversal detected)"},
      {R"({"type":"translate_manga_folder","job_id":"b3","folder_path":"book","output_folder":"files/book"})",
       "Output folder must differ from the input folder"},
      {R"({"type":"translate_manga_folder","job_id":"b3","folder_path":"gifs","output_folder":"made"})",
       "No images found in folder: gifs"},
  };
  next_of_type("manga_module_status");
  write_file(files() / "gifs" / "a.gif", "gif");
  for (const auto& r : refusals) {
    client.send_text(r.request);
    EXPECT_EQ(next_of_type("manga_folder_image_error")["error"], r.error) << r.request;
  }
  EXPECT_TRUE(fs::is_directory(files() / "made"));  // created before the listing
}

// Earlier outputs lie beside the pages, so a batch must tell the two apart by name, or it would
// translate its own results.
TEST_F(MangaModuleTest, FolderBatchesLeaveOurOutputsOutAndSkipPagesAlreadyDone) {
  load();
  for (const char* name : {"1.png", "2.png"}) write_page(files() / "ch" / name);
  // The content is plain text, so the check at the end can tell whether the batch overwrote it.
  write_file(files() / "ch" / "1_translated.png", "an earlier output");
  write_file(files() / "ch" / "2_manga_translation.jpg", "a single page's output");
  const Json pages = Json({"files/ch/1.png", "files/ch/2.png"});
  client.send_text(R"({"type":"list_folder_images","folder_path":"files/ch"})");
  EXPECT_EQ(next()["images"], pages);

  client.send_text(
      R"({"type":"translate_manga_folder","job_id":"s","folder_path":"ch","skip_existing":true})");
  EXPECT_EQ(next()["state"], "running");
  EXPECT_EQ(next()["images"], pages);
  // Page 1 is skipped because 1_translated.png exists. Page 2 has only the output of a single-page
  // job, which does not count as done by a batch.
  EXPECT_EQ(next(), (Json{{"type", "manga_folder_image_skipped"},
                          {"job_id", "s"},
                          {"image_path", "files/ch/1.png"},
                          {"image_index", 0},
                          {"total_images", 2}}));
  EXPECT_EQ(next()["image_path"], "files/ch/2.png");
  const Json end = next_of_type("manga_folder_complete");
  // The skipped page is part of the total but not of the successes: 1 of 2.
  EXPECT_EQ(end["succeeded"], 1);
  EXPECT_EQ(end["total"], 2);
  EXPECT_EQ(read_file(files() / "ch" / "1_translated.png"), "an earlier output");
  EXPECT_TRUE(fs::exists(files() / "ch" / "2_translated.png"));
}

// A job is not tied to the connection that started it: another one can find it, attach to it and
// keep it going after the first has left.
TEST_F(MangaModuleTest, ASecondTabFindsAFolderBatchAndFollowsItToTheEnd) {
  load();
  for (const char* name : {"1.png", "2.png", "3.png"}) write_page(files() / "book" / name);
  // The delay keeps the batch running while the second client connects and attaches.
  script.delay_ms = 150;
  client.send_text(R"({"type":"translate_manga_folder","job_id":"f1","folder_path":"book"})");
  // One page is already finished before the other tab appears, so that tab joins in the middle.
  next_of_type("manga_folder_image_complete");

  WsTestClient other(server.port());
  other.send_text(R"({"type":"list_jobs"})");
  const Json list = next(other);
  ASSERT_EQ(list["jobs"].size(), 1u);
  EXPECT_EQ(list["jobs"][0]["kind"], "manga_folder");
  EXPECT_EQ(list["jobs"][0]["key"], "f1");
  // The batch was started by the first connection, so the second sees it as not its own until it
  // attaches.
  EXPECT_FALSE(list["jobs"][0]["owned"]);
  other.send_text(R"({"type":"attach_job","kind":"manga_folder","key":"f1"})");
  EXPECT_TRUE(next(other)["success"]);
  client.close();  // the batch runs on for the tab that follows it
  Json m = next(other);
  while (m["type"] != "manga_folder_complete") m = next(other);
  // All three pages count, including the one finished before the second tab attached.
  EXPECT_EQ(m["succeeded"], 3);
  other.send_text(R"({"type":"list_jobs"})");
  // A finished job leaves the list.
  EXPECT_TRUE(next(other)["jobs"].empty());
}

// The counterpart of the attached batch: a page job that nobody else follows is cancelled when its
// connection closes.
TEST_F(MangaModuleTest, ADisconnectEndsTheJobBeforeTheCleanUpReturns) {
  load();
  write_page(files() / "p.png");
  script.delay_ms = 300;
  {
    // A separate connection starts the job, so the fixture's own client remains to watch the
    // module afterwards.
    WsTestClient leaving(server.port());
    leaving.receive_type("file_tree");
    leaving.send_text(R"({"type":"translate_manga_image","job_id":"d","file_path":"files/p.png"})");
    // Waits for the first progress message, so the connection closes on a running job and not on a
    // request still to be handled.
    for (Json m = next(leaving); m["type"] != "manga_translation_progress"; m = next(leaving)) {
    }
    leaving.close();
  }
  // The module is ready again once the cancelled job has ended.
  for (int i = 0; i < 100; ++i) {
    client.send_text(R"({"type":"get_manga_module_status"})");
    if (next_of_type("manga_module_status")["state"] == "ready") break;
    std::this_thread::sleep_for(50ms);
  }
  // Asks once more, so the checks below look at a new status whether the loop stopped early or ran
  // out.
  client.send_text(R"({"type":"get_manga_module_status"})");
  const Json status = next_of_type("manga_module_status");
  EXPECT_EQ(status["state"], "ready");
  EXPECT_EQ(status["active_jobs"], Json::array());
}

// Unloading must not take the models away from a job that is still using them, so the order of the
// two endings is what counts here.
TEST_F(MangaModuleTest, AnUnloadWaitsForTheCancelledJob) {
  load();
  write_page(files() / "p.png");
  script.delay_ms = 300;
  client.send_text(R"({"type":"translate_manga_image","job_id":"u","file_path":"files/p.png"})");
  for (Json m = next(); m["type"] != "manga_translation_progress"; m = next()) {
  }
  // Sent without "force" while a job is running.
  client.send_text(R"({"type":"unload_manga_module"})");
  // The job ends (cancelled) before the module reports itself unloaded.
  std::vector<std::string> seen;
  for (Json m = next();; m = next()) {
    const std::string type = m["type"];
    // Either ending is accepted, since the job may already have been past its last point for
    // cancelling.
    if (type == "manga_translation_cancelled" || type == "manga_translation_result")
      seen.push_back("job ended");
    if (type == "manga_module_progress" && m["message"] == "Manga module unloaded") {
      seen.push_back("unloaded");
      break;
    }
  }
  // Exactly one ending, and before the unload; a job that ended later or not at all would give a
  // different list.
  EXPECT_EQ(seen, (std::vector<std::string>{"job ended", "unloaded"}));
  EXPECT_EQ(next()["loaded_components"], Json::array());
}

// A page sent as image data has no place in the workspace, so even with persist_result set there
// is nowhere to write it and both paths come back empty.
TEST_F(MangaModuleTest, AnInlinePageIsTranslatedButNeverWritten) {
  load();
  // cv::Mat takes rows before columns, so the page is 300 wide and 200 high.
  cv::Mat page(200, 300, CV_8UC3, cv::Scalar(255, 255, 255));
  std::vector<unsigned char> png;
  cv::imencode(".png", page, png);
  const std::string text = base64_encode(std::string(png.begin(), png.end()));
  client.send_text(
      R"({"type":"translate_manga_image","job_id":"i","persist_result":true,"image_base64":"data:image/png;base64,)" +
      text + R"("})");
  const Json result = next_of_type("manga_translation_result");
  EXPECT_EQ(result["file_path"], "");
  EXPECT_EQ(result["output_path"], "");
  EXPECT_EQ(result["width"], 300);
}

// Follows one page document through its uses: written by a job, read back, edited and typeset,
// retranslated by block and as a whole, and compared with a new detection.
TEST_F(MangaModuleTest, APageJobWritesAPageDocumentThatCanBeEditedAndTypesetAgain) {
  load();
  write_page(files() / "ch1" / "p01.png");
  client.send_text(
      R"({"type":"translate_manga_image","job_id":"j","file_path":"files/ch1/p01.png","persist_result":true})");
  const Json result = next_of_type("manga_translation_result");
  ASSERT_EQ(result.back(), result["page"]);  // appended last
  // The document is kept next to the output picture, under the same stem.
  const fs::path sidecar = files() / "ch1" / "p01_manga_translation.page.json";
  ASSERT_TRUE(fs::exists(sidecar));
  const Json document = Json::parse(read_file(sidecar));
  // The client and the disk must hold the same document, because later requests may start from
  // either.
  EXPECT_EQ(document, result["page"]);
  EXPECT_EQ(document["version"], 2);
  EXPECT_EQ(document["source_path"], "files/ch1/p01.png");
  EXPECT_EQ(document["output_path"], "files/ch1/p01_manga_translation.jpg");
  EXPECT_EQ(document["source_lang"], "Japanese");
  EXPECT_EQ(document["target_lang"], "English");
  EXPECT_EQ(document["engine"], "google");
  EXPECT_EQ(document["width"], 640);
  ASSERT_FALSE(document["blocks"].empty());
  for (const Json& block : document["blocks"]) {
    EXPECT_EQ(block["box"].size(), 4u);
    EXPECT_EQ(block["translation"], "T(" + block["text"].get<std::string>() + ")");
    // A new document has no overrides; they appear only once a person changes a block, while
    // "style" holds the values in use.
    EXPECT_EQ(block["overrides"], Json::object());
    EXPECT_EQ(block["style"]["font"], "CommonComic-Regular.otf");
    EXPECT_GT(block["style"]["font_size"].get<double>(), 0);
  }
  // Reads the status that follows the job, or next() below would return it in place of the page.
  next_of_type("manga_module_status");

  client.send_text(R"({"type":"get_manga_page","file_path":"files/ch1/p01.png"})");
  const Json page = next();
  ASSERT_EQ(page["type"], "manga_page");
  EXPECT_EQ(page["page"], document);

  // An edited translation is typeset without the pipeline, over the same output.
  Json blocks = document["blocks"];
  blocks[0]["translation"] = "Edited";
  // The override must come back as the block's actual style, which is checked on the rendered page
  // below.
  blocks[0]["overrides"] = {{"font_size", 18}};
  const auto before = fs::last_write_time(files() / "ch1" / "p01_manga_translation.jpg");
  // Only the blocks are sent; the rest of the document comes from the one already stored for the
  // page.
  client.send_text(Json({{"type", "render_manga_page"},
                         {"file_path", "files/ch1/p01.png"},
                         {"blocks", blocks}})
                       .dump());
  const Json rendered = next();
  ASSERT_EQ(rendered["type"], "manga_page_rendered") << rendered.dump().substr(0, 300);
  EXPECT_EQ(rendered["output_path"], "files/ch1/p01_manga_translation.jpg");
  EXPECT_EQ(rendered["page"]["blocks"][0]["translation"], "Edited");
  EXPECT_EQ(rendered["page"]["blocks"][0]["style"]["font_size"], 18);
  // A render saves the edited document, so the next request for the page starts from the edit.
  EXPECT_EQ(Json::parse(read_file(sidecar)), rendered["page"]);
  // Not strictly later, because a file system may give two quick writes the same time.
  EXPECT_GE(fs::last_write_time(files() / "ch1" / "p01_manga_translation.jpg"), before);
  const cv::Mat image = decode_img(rendered["image"].get<std::string>(), cv::IMREAD_COLOR);
  EXPECT_EQ(image.cols, 640);

  // The text in the request is translated, not the one stored in the block: the result is
  // T(again).
  client.send_text(
      R"({"type":"retranslate_block","file_path":"files/ch1/p01.png","index":0,"text":"again"})");
  const Json retranslated = next();
  ASSERT_EQ(retranslated["type"], "manga_block_retranslated");
  EXPECT_EQ(retranslated["translation"], "T(again)");

  // The whole page again, in an order the person changed: the last block first.
  Json reordered = document;
  // With a single block, moving the last to the front would change nothing.
  ASSERT_GE(reordered["blocks"].size(), 2u);
  const Json last = reordered["blocks"].back();
  reordered["blocks"].erase(reordered["blocks"].size() - 1);
  reordered["blocks"].insert(reordered["blocks"].begin(), last);
  for (std::size_t i = 0; i < reordered["blocks"].size(); ++i) {
    // Order counts from 1 and has to follow the new positions, so the moved block gets 1 and the
    // former first block gets 2.
    reordered["blocks"][i]["order"] = i + 1;
    // Emptied so that the translations checked below can only come from this request.
    reordered["blocks"][i]["translation"] = "";
  }
  client.send_text(Json({{"type", "retranslate_page"},
                         {"file_path", "files/ch1/p01.png"},
                         {"page", reordered}})
                       .dump());
  const Json whole = next();
  ASSERT_EQ(whole["type"], "manga_page_retranslated") << whole.dump().substr(0, 300);
  EXPECT_EQ(whole["file_path"], "files/ch1/p01.png");
  // The order sent by the person is kept, not replaced by the detected reading order.
  EXPECT_EQ(whole["page"]["blocks"][0]["text"], last["text"]);
  for (const Json& block : whole["page"]["blocks"])
    EXPECT_EQ(block["translation"], "T(" + block["text"].get<std::string>() + ")");

  client.send_text(R"({"type":"detect_manga_page","file_path":"files/ch1/p01.png"})");
  const Json boxes = next();
  ASSERT_EQ(boxes["type"], "manga_page_boxes");
  EXPECT_EQ(boxes["boxes"].size(), document["blocks"].size());
  ASSERT_EQ(boxes["blocks"].size(), boxes["boxes"].size());
  // The two lists run in parallel: entry i of both describes the same box, with order i + 1.
  for (std::size_t i = 0; i < boxes["blocks"].size(); ++i) {
    EXPECT_EQ(boxes["blocks"][i]["box"], boxes["boxes"][i]);
    EXPECT_EQ(boxes["blocks"][i]["order"], i + 1);
    // The lookup gives a value only for a known role name.
    EXPECT_TRUE(role_from_name(boxes["blocks"][i]["role"].get<std::string>()));
  }
}

// Goes through the life of a cleaning mask: found, erased by hand, kept across renders, lost with
// its file and drawn back. Whether the dark square is still on the page shows each time which mask
// was used.
TEST_F(MangaModuleTest, ADrawnMaskIsKeptBesideThePageDocumentAndCleansEveryRender) {
  load();
  write_page(files() / "p01.png");
  client.send_text(
      R"({"type":"translate_manga_image","job_id":"j","file_path":"files/p01.png","persist_result":true})");
  Json document = next_of_type("manga_translation_result")["page"];
  next_of_type("manga_module_status");
  ASSERT_FALSE(document["blocks"].empty());
  EXPECT_EQ(document["cleaning"], "auto");

  // The mask found under the first block: its dark square.
  client.send_text(R"({"type":"get_manga_page_mask","file_path":"files/p01.png","index":0})");
  const Json found = next();
  ASSERT_EQ(found["type"], "manga_page_mask") << found.dump().substr(0, 300);
  EXPECT_EQ(found["edited"], false);
  const Json area = found["area"];
  const cv::Mat found_mask = decode_img(found["mask"].get<std::string>(), cv::IMREAD_GRAYSCALE);
  // The area is left, top, right, bottom on the page, and the mask covers just that rectangle, one
  // pixel for one.
  ASSERT_EQ(found_mask.cols, area[2].get<int>() - area[0].get<int>());
  ASSERT_EQ(found_mask.rows, area[3].get<int>() - area[1].get<int>());
  // The block is 30 by 30, or 900 pixels, and the mask must cover more than that, so that its edge
  // is cleaned as well.
  EXPECT_GT(cv::countNonZero(found_mask), 30 * 30);

  // The person erases the mask: the block's square stays on the page, and
  // stays through a render that sends no masks.
  const cv::Rect box(area[0].get<int>(), area[1].get<int>(), found_mask.cols, found_mask.rows);
  // Without a translation no lettering is drawn, so dark pixels in the box can only come from the
  // square itself.
  document["blocks"][0]["translation"] = "";
  const auto square_left = [&](const Json& rendered) {
    const cv::Mat image = decode_img(rendered["image"].get<std::string>(), cv::IMREAD_GRAYSCALE);
    double darkest = 255;
    // The square was drawn at 20 on white 255. A darkest value below 60 means it is still there,
    // with some room for small changes in the picture.
    cv::minMaxLoc(image(box), &darkest);
    return darkest < 60;
  };
  // A mask of zeros means that nothing is to be cleaned.
  const cv::Mat erased = cv::Mat::zeros(found_mask.size(), CV_8UC1);
  client.send_text(Json({{"type", "render_manga_page"},
                         {"file_path", "files/p01.png"},
                         {"page", document},
                         {"masks", {{{"index", 0}, {"mask", encode_img(erased, "png", true)}}}}})
                       .dump());
  const Json drawn = next();
  ASSERT_EQ(drawn["type"], "manga_page_rendered") << drawn.dump().substr(0, 300);
  EXPECT_TRUE(square_left(drawn));
  // The document refers to the mask by its bare name, since the two files lie in the same folder.
  EXPECT_EQ(drawn["page"]["mask"], "p01_manga_translation.mask.png");
  EXPECT_EQ(drawn["page"]["blocks"][0]["mask_edited"], true);
  EXPECT_TRUE(fs::exists(files() / "p01_manga_translation.mask.png"));

  // Neither page nor masks are sent, so the stored document and the stored mask must be enough.
  client.send_text(R"({"type":"render_manga_page","file_path":"files/p01.png"})");
  const Json again = next();
  ASSERT_EQ(again["type"], "manga_page_rendered") << again.dump().substr(0, 300);
  EXPECT_TRUE(square_left(again));
  client.send_text(R"({"type":"get_manga_page_mask","file_path":"files/p01.png","index":0})");
  const Json kept = next();
  EXPECT_EQ(kept["edited"], true);
  EXPECT_EQ(cv::countNonZero(decode_img(kept["mask"].get<std::string>(), cv::IMREAD_GRAYSCALE)),
            0);

  // With the mask file gone, the block is cleaned with the mask found on the page.
  fs::rename(files() / "p01_manga_translation.mask.png", files() / "aside.png");
  client.send_text(R"({"type":"render_manga_page","file_path":"files/p01.png"})");
  EXPECT_FALSE(square_left(next()));
  fs::rename(files() / "aside.png", files() / "p01_manga_translation.mask.png");

  // The found mask drawn back cleans the square away.
  client.send_text(Json({{"type", "render_manga_page"},
                         {"file_path", "files/p01.png"},
                         {"masks", {{{"index", 0}, {"mask", found["mask"]}}}}})
                       .dump());
  // The drawn mask replaces the erased one, so a hand edit can be undone by sending the found mask
  // again.
  EXPECT_FALSE(square_left(next()));

  // A mask of the wrong size, and a block that is not there, are refused.
  for (const Json& masks :
       {Json{{{"index", 0}, {"mask", encode_img(cv::Mat::zeros(5, 5, CV_8UC1), "png", true)}}},
        Json{{{"index", 99}, {"mask", found["mask"]}}}, Json("x")}) {
    // Three refusals: a 5 by 5 mask that does not fit the block's area, an index past the last
    // block, and a value that is not a list at all.
    client.send_text(
        Json({{"type", "render_manga_page"}, {"file_path", "files/p01.png"}, {"masks", masks}})
            .dump());
    const Json refused = next();
    EXPECT_EQ(refused["type"], "manga_page_error") << masks.dump().substr(0, 80);
  }
}

// Lists an archive with two chapters and then goes through the ways a path can be refused, each
// with a code of its own kind.
TEST_F(MangaModuleTest, ListsTheReadingOrderOfAVolumeAndRefusesWhatIsNone) {
  // Listing needs no loaded module.
  write_page(files() / "vol" / "Chapter 10" / "1.png");
  // Natural order applies to folder names too: Chapter 2 comes before Chapter 10, where plain text
  // order would reverse them.
  write_page(files() / "vol" / "Chapter 2" / "1.png");
  write_file(files() / "vol" / "ComicInfo.xml", "<ComicInfo/>");
  // Zipping from inside the folder makes the names in the archive start at the chapter, without
  // vol/. The archive lands one level up, in files, and the machine needs the zip command.
  ASSERT_EQ(std::system(("cd '" + (files() / "vol").string() + "' && zip -qr ../v.cbz .").c_str()), 0);
  write_file(files() / "notes.cbz", "not an archive");
  client.send_text(R"({"type":"list_volume_pages","path":"files/v.cbz"})");
  const Json listed = next();
  ASSERT_EQ(listed["type"], "volume_pages") << listed.dump();
  EXPECT_EQ(listed["path"], "files/v.cbz");
  EXPECT_EQ(listed["format"], "cbz");
  // Indexes are given after sorting, and ComicInfo.xml is not counted as a page.
  EXPECT_EQ(listed["pages"],
            Json::parse(R"([{"index":0,"name":"Chapter 2/1.png","width":640,"height":640},
                            {"index":1,"name":"Chapter 10/1.png","width":640,"height":640}])"));
  // Having the right extension is not enough: notes.cbz is refused with the same code as a file of
  // another type, because its content is not an archive.
  const std::pair<const char*, const char*> refused[] = {
      {"files/none.cbz", "not_found"},
      {"files/../../etc/passwd.cbz", "path_outside"},
      {"files/vol/ComicInfo.xml", "unsupported_type"},
      {"files/notes.cbz", "unsupported_type"},
  };
  for (const auto& [path, code] : refused) {
    client.send_text(Json({{"type", "list_volume_pages"}, {"path", path}}).dump());
    const Json reply = next();
    EXPECT_EQ(reply["type"], "volume_error") << path;
    // The path comes back just as it was sent, even when refused, so a client can match the reply
    // to its request.
    EXPECT_EQ(reply["path"], path);
    EXPECT_EQ(reply["code"], code) << path << ": " << reply["error"];
  }
}

TEST_F(MangaModuleTest, RefusesEditsItCannotDo) {
  write_page(files() / "p.png");
  // An unloaded module refuses before anything else in the request matters.
  client.send_text(R"({"type":"render_manga_page","file_path":"files/p.png","blocks":[]})");
  EXPECT_EQ(next()["error"], "Manga module is not ready (current state: unloaded)");
  load();
  // Version 1 is still read although jobs write version 2: the cases below that use this document
  // get as far as errors about other things.
  Json document = {{"version", 1}, {"source_path", "files/p.png"}, {"width", 640},
                   {"height", 640}, {"blocks", Json::array()}};
  // Takes the request by value and adds the type, so each case lists only what differs. The
  // expected text may stand anywhere in the error.
  const auto check = [&](Json request, const std::string& expected) {
    request["type"] = "render_manga_page";
    client.send_text(request.dump());
    const Json reply = next();
    EXPECT_EQ(reply["type"], "manga_page_error");
    EXPECT_NE(reply["error"].get<std::string>().find(expected), std::string::npos)
        << reply["error"];
  };
  check({{"file_path", "files/../../etc/hosts.png"}, {"page", document}}, "Invalid file path");
  check({{"file_path", "files/none.png"}, {"page", document}}, "File not found");
  // The picture exists, but no job has run on it, and the request brings no document either.
  check({{"file_path", "files/p.png"}}, "no page document yet");
  Json wrong = document;
  wrong["version"] = 7;
  check({{"page", wrong}}, "Unsupported page document version 7");
  // The page is 640 by 640 and the box reaches to 700 and 650, so it sticks out on the right and
  // at the bottom.
  check({{"page", document}, {"blocks", {{{"box", {600, 600, 700, 650}}, {"translation", "x"}}}}},
        "outside the page");
  Json smaller = document;
  smaller["width"] = 100;
  // There is no file_path here: source_path in the document names the picture, whose real width of
  // 640 does not agree with the claimed 100.
  check({{"page", smaller}}, "but the document is for 100 x 640");
}

TEST(FolderImages, NaturalOrderIgnoresCaseAndReadsNumbers) {
  std::vector<std::string> names{"page10.png", "Page2.png", "p1.png", "p01.png", "a.png"};
  // A stable sort keeps names with equal keys in their given order, so p1 stays ahead of p01 if
  // both read as the number 1.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return natural_sort_key(a) < natural_sort_key(b);
  });
  // Page2 comes before page10 although one has a capital and the other a smaller first digit; a
  // byte comparison would put Page2 ahead of everything.
  EXPECT_EQ(names,
            (std::vector<std::string>{"a.png", "p1.png", "p01.png", "Page2.png", "page10.png"}));
  // Folder batches accept fewer types than single pages: a GIF is an image, but not one of a
  // folder's pages.
  EXPECT_TRUE(has_extension_in("x.JPEG", FOLDER_IMAGE_EXTENSIONS));
  EXPECT_FALSE(has_extension_in("x.gif", FOLDER_IMAGE_EXTENSIONS));
  EXPECT_TRUE(has_extension_in("x.gif", IMAGE_EXTENSIONS));
}

TEST(MangaTimestamps, AreIsoUtcWithMicroseconds) {
  const std::string stamp = utc_timestamp();
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  // The date takes characters 0 to 9, as in 2000-01-31, so the separator stands at index 10.
  EXPECT_EQ(stamp[10], 'T');
}

}  // namespace
}  // namespace pw
