/*
 * Drives the EPUB translation jobs over a test connection, from single books and their status to
 * folder batches, cancellation and resuming. Requests go in as JSON text, and the tests follow the
 * replies in order while looking at the files the job leaves beside the book. A progress file next
 * to the book carries a single book's run across interruptions and is gone once the run finishes,
 * whereas folder batches start afresh. The script plays the translator, and holding one paragraph
 * there keeps a job alive at a known point while another connection acts on it.
 */
#include "handlers/epub_jobs.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "documents/epub_fixture.hpp"
#include "handlers/jobs_fixture.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using test::write_file;
using test::WsTestClient;
using namespace std::chrono_literals;

using EpubJobsTest = test::JobsFixture<EpubJobsDispatcher>;

// The path is put into the JSON unescaped, so it must not contain quotes or backslashes.
std::string translate_request(const std::string& file_path) {
  return R"({"type":"translate_epub","file_path":")" + file_path + "\"}";
}
std::string status_request(const std::string& file_path) {
  return R"({"type":"get_epub_translation_status","file_path":")" + file_path + "\"}";
}

// Builds the full expected status reply. An empty output_path means that there is no output:
// output_exists is then false and outputs an empty array; otherwise outputs holds just that path.
Json status(const std::string& file_path, bool has_progress, int completed, int total,
            const std::string& output_path) {
  return Json{{"type", "epub_translation_status"},
              {"file_path", file_path},
              {"has_progress", has_progress},
              {"completed", completed},
              {"total", total},
              {"output_exists", !output_path.empty()},
              {"output_path", output_path},
              {"outputs", output_path.empty() ? Json::array() : Json::array({output_path})}};
}

TEST_F(EpubJobsTest, TranslatesABookAndReportsItsStatus) {
  // Segments are counted through the whole book, not per chapter: two from the first and one from
  // the second give the total of 3 below.
  test::write_epub(files() / "b" / "book.epub",
                   {"<h1>Title</h1><p>Hello <em>world</em></p>", "<p>\u65e5\u672c</p>"});
  client.send_text(status_request("files/b/book.epub"));
  EXPECT_EQ(next(), status("files/b/book.epub", false, 0, 0, ""));

  client.send_text(translate_request("files/b/book.epub"));
  EXPECT_EQ(next(), (Json{{"type", "epub_translation_progress"},
                          {"file_path", "files/b/book.epub"},
                          {"current", 1},
                          {"total", 3},
                          {"current_text", "Title"},
                          {"translated_text", "T(Title)"}}));
  // The space before the inline tag is lost when the paragraph's pieces are joined, so "Hello
  // <em>world</em>" is sent as one word.
  EXPECT_EQ(next()["current_text"], "Helloworld");
  EXPECT_EQ(next()["translated_text"], "T(\u65e5\u672c)");
  EXPECT_EQ(next(), (Json{{"type", "epub_translation_complete"},
                          {"file_path", "files/b/book.epub"},
                          {"output_path", "files/b/book_translation.txt"}}));
  // Translations are separated by a blank line, with nothing after the last one.
  EXPECT_EQ(read_file(files() / "b" / "book_translation.txt"),
            "T(Title)\n\nT(Helloworld)\n\nT(\u65e5\u672c)");
  EXPECT_FALSE(fs::exists(files() / "b" / "book_translation_progress.json"));
  client.send_text(status_request("files/b/book.epub"));
  EXPECT_EQ(next(), status("files/b/book.epub", false, 0, 0, "files/b/book_translation.txt"));

  // A finished book starts over and its output is replaced.
  script.one_line_answers = true;
  client.send_text(translate_request("files/b/book.epub"));
  next_of_type("epub_translation_complete");
  EXPECT_EQ(read_file(files() / "b" / "book_translation.txt"), "ONE\n\nONE\n\nONE");
}

TEST_F(EpubJobsTest, ACancelledBookResumesWhereItStopped) {
  test::write_numbered_epub(files() / "ten.epub", 10);
  // Paragraphs 1 to 3 finish and the fourth hangs, so the cancellation always finds three
  // completed.
  script.hold("Paragraph 4.");
  client.send_text(translate_request("files/ten.epub"));
  for (int current = 1; current <= 3; ++current) EXPECT_EQ(next()["current"], current);
  client.send_text(R"({"type":"cancel_epub_translation"})");
  EXPECT_EQ(next(), (Json{{"type", "epub_translation_error"},
                          {"file_path", "files/ten.epub"},
                          {"error", "Translation cancelled"},
                          {"code", "cancelled"}}));
  script.release();  // the dropped fourth translation ends on its worker

  const Json progress = Json::parse(read_file(files() / "ten_translation_progress.json"));
  // The held fourth paragraph was dropped by the cancellation and must not be counted, even if its
  // translation still ends later.
  EXPECT_EQ(progress["completed"], 3);
  EXPECT_EQ(progress["translated"].size(), 3u);
  client.send_text(status_request("files/ten.epub"));
  EXPECT_EQ(next(), status("files/ten.epub", true, 3, 10, ""));

  // The book is not read again: the stored segments are what gets translated.
  fs::remove(files() / "ten.epub");
  // The new file has the same name but just two paragraphs. Had it been read, the run could not go
  // on to paragraph 10.
  test::write_numbered_epub(files() / "ten.epub", 2);
  while (script.in_flight > 0) std::this_thread::sleep_for(1ms);
  // Cleared once no call is in flight, so that the late fourth translation of the cancelled run
  // has no more to do with the list.
  script.requests.clear();
  client.send_text(translate_request("files/ten.epub"));
  std::vector<int> currents;
  for (Json m = next(); m["type"] != "epub_translation_complete"; m = next())
    currents.push_back(m["current"]);
  // Counting goes on from the stored position: with 3 of 10 done, the run reports 4 to 10 and
  // sends seven requests.
  EXPECT_EQ(currents, (std::vector<int>{4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(requests().front(), "Paragraph 4.");
  EXPECT_EQ(requests().size(), 7u);
  EXPECT_TRUE(
      read_file(files() / "ten_translation.txt")
          .starts_with("T(Paragraph 1.)\n\nT(Paragraph 2.)\n\nT(Paragraph 3.)\n\nT(Paragraph 4.)"));
}

TEST_F(EpubJobsTest, RefusesBadRequestsAndReportsFailures) {
  // This file exists, so the refusal further down is about its place outside the files folder and
  // not about a missing file.
  write_file(server.root() / "secret.epub", "s");
  write_file(files() / "notes.txt", "m");
  test::write_epub(files() / "images.epub", {"<img src='x.png'/>"});
  write_file(files() / "broken.epub", "not a zip");
  test::write_numbered_epub(files() / "fails.epub", 3);
  script.fail_on = "Paragraph 2.";
  // Progress messages are passed over, since a book can fail after some paragraphs. The error is
  // compared by its beginning, which leaves room for details after it.
  auto check = [&](const std::string& request, const std::string& error) {
    client.send_text(request);
    Json reply;
    do reply = next();
    while (reply["type"] == "epub_translation_progress");
    EXPECT_EQ(reply["type"], "epub_translation_error") << request;
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with(error)) << request << reply;
  };
  check(R"({"type":"translate_epub"})", "No file_path provided");
  check(translate_request("files/../secret.epub"), "Invalid file path");
  check(translate_request("files/none.epub"), "File not found");
  check(translate_request("files/notes.txt"), "Only .epub files are supported");
  check(translate_request("files/images.epub"), "No translatable text found in this EPUB");
  // A book without text must not leave a progress file behind, or its status would offer something
  // to resume.
  EXPECT_FALSE(fs::exists(files() / "images_translation_progress.json"));
  check(translate_request("files/broken.epub"), "Could not open EPUB broken.epub");
  check(translate_request("files/fails.epub"), "backend broke");
  // The first of three paragraphs was done before the second failed. That work is kept for a later
  // run, but no output is written.
  EXPECT_EQ(Json::parse(read_file(files() / "fails_translation_progress.json"))["completed"], 1);
  EXPECT_FALSE(fs::exists(files() / "fails_translation.txt"));

  // Status answers all-empty for no path or one outside the workspace, and says why.
  client.send_text(R"({"type":"get_epub_translation_status"})");
  // The reply keeps the shape of a normal status, with the error and its code added to it.
  Json empty = status("", false, 0, 0, "");
  empty["error"] = "No file_path provided";
  empty["code"] = "bad_request";
  EXPECT_EQ(next(), empty);
  client.send_text(status_request("files/../secret.epub"));
  Json outside = status("files/../secret.epub", false, 0, 0, "");
  outside["error"] = "Invalid file path";
  outside["code"] = "path_outside";
  EXPECT_EQ(next(), outside);
}

TEST_F(EpubJobsTest, AnInvalidProgressFileIsIgnored) {
  test::write_numbered_epub(files() / "b.epub", 2);
  // JSON that breaks off inside a string, so it cannot be parsed.
  write_file(files() / "b_translation_progress.json", "{\"segments\": [\"trunc");
  // The capture begins before the status request, because that request already looks at the
  // progress file and may log the message.
  testing::internal::CaptureStdout();
  client.send_text(status_request("files/b.epub"));
  EXPECT_EQ(next(), status("files/b.epub", false, 0, 0, ""));
  client.send_text(translate_request("files/b.epub"));
  // The total comes from the book itself, which has two paragraphs, as nothing could be taken from
  // the progress file.
  EXPECT_EQ(next()["total"], 2);
  next_of_type("epub_translation_complete");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Could not load progress file"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(files() / "b_translation_progress.json"));
}

TEST_F(EpubJobsTest, ABookIsTranslatedByOneConnectionAtATime) {
  test::write_numbered_epub(files() / "shared.epub", 3);
  // Keeps the first connection's job running while the second one asks for the same book.
  script.hold("Paragraph 2.");
  client.send_text(translate_request("files/shared.epub"));
  EXPECT_EQ(next()["current"], 1);
  WsTestClient other(server.port());
  other.send_text(translate_request("files/shared.epub"));
  Json refusal = next(other);
  EXPECT_EQ(refusal["error"], "This book is already being translated");
  script.release();
  next_of_type("epub_translation_complete");
  // Once the first job is complete the book is free again. The loop expects nothing but progress
  // up to the end, so a second refusal would fail the test.
  other.send_text(translate_request("files/shared.epub"));
  for (Json m = next(other); m["type"] != "epub_translation_complete"; m = next(other))
    EXPECT_EQ(m["type"], "epub_translation_progress");
}

TEST_F(EpubJobsTest, AReloadedTabFindsItsBookAndFollowsItToTheEnd) {
  running->set_grace(kGrace);
  test::write_numbered_epub(files() / "kept.epub", 3);
  // The held paragraph keeps the job from finishing while no connection is attached to it.
  script.hold("Paragraph 2.");
  client.send_text(translate_request("files/kept.epub"));
  EXPECT_EQ(next()["current"], 1);
  client.close();  // the tab reloads

  WsTestClient reloaded(server.port());
  reloaded.send_text(R"({"type":"list_jobs"})");
  const Json list = next(reloaded);
  // Must stop the test if the list is empty, as the lines below read its first element.
  ASSERT_EQ(list["jobs"].size(), 1u);
  EXPECT_EQ(list["jobs"][0]["kind"], "epub");
  EXPECT_EQ(list["jobs"][0]["key"], "files/kept.epub");
  EXPECT_EQ(list["jobs"][0]["progress"]["current"], 1);
  // The new connection has not attached itself yet, so the job is listed but not as its own.
  EXPECT_FALSE(list["jobs"][0]["owned"]);
  reloaded.send_text(R"({"type":"attach_job","kind":"epub","key":"files/kept.epub"})");
  EXPECT_EQ(next(reloaded), (Json{{"type", "job_attached"},
                                  {"kind", "epub"},
                                  {"key", "files/kept.epub"},
                                  {"success", true},
                                  {"error", ""}}));
  std::this_thread::sleep_for(2 * kGrace);  // attached: the grace period does not end it
  script.release();
  // After attaching, the remaining progress and the completion are sent to this connection,
  // although another one started the job.
  EXPECT_EQ(next(reloaded)["current"], 2);
  EXPECT_EQ(next(reloaded)["current"], 3);
  EXPECT_EQ(next(reloaded)["type"], "epub_translation_complete");
  EXPECT_TRUE(fs::exists(files() / "kept_translation.txt"));

  // The job ended with its completion, so there is nothing left to attach to.
  reloaded.send_text(R"({"type":"attach_job","kind":"epub","key":"files/kept.epub"})");
  EXPECT_FALSE(next(reloaded)["success"]);
}

TEST_F(EpubJobsTest, ABookWithNoViewerLeftIsCancelledAfterTheGracePeriod) {
  running->set_grace(kGrace);
  test::write_numbered_epub(files() / "left.epub", 3);
  script.hold("Paragraph 2.");
  client.send_text(translate_request("files/left.epub"));
  EXPECT_EQ(next()["current"], 1);
  client.close();
  // The paragraph is still held during this wait, so the job cannot finish by itself before the
  // grace period has run out.
  std::this_thread::sleep_for(3 * kGrace);
  script.release();
  WsTestClient later(server.port());
  // The job may take a moment to leave the list, so it is polled up to 50 times, 20 ms apart,
  // which allows about a second of waiting.
  for (int i = 0; i < 50; ++i) {
    later.send_text(R"({"type":"list_jobs"})");
    if (next(later)["jobs"].empty()) break;
    std::this_thread::sleep_for(20ms);
  }
  // Asked once more, so the check has a fresh answer whether the loop ended early or ran out.
  later.send_text(R"({"type":"list_jobs"})");
  EXPECT_TRUE(next(later)["jobs"].empty());
  EXPECT_FALSE(fs::exists(files() / "left_translation.txt"));
  later.send_text(status_request("files/left.epub"));
  EXPECT_TRUE(next(later)["has_progress"]);  // it resumes from here next time
}

// Cancels the job at many points, by request and by disconnecting, while
// another thread keeps reading the progress file: it must always parse, and
// the run must still end with every segment translated once.
TEST_F(EpubJobsTest, TheProgressFileSurvivesInterruptionsAtAnyPoint) {
  test::write_numbered_epub(files() / "long.epub", 120);
  const fs::path progress_file = files() / "long_translation_progress.json";
  script.delay_ms = 5;  // time for the interruptions to land mid-book
  // Both are atomic because the reader thread and the test thread use them at the same time.
  std::atomic<bool> reading = true;
  std::atomic<int> reads = 0;
  std::thread reader([&] {
    while (reading) {
      std::string content;
      try {
        content = read_file(progress_file);
      } catch (const std::exception&) {
        continue;  // not there (yet, or any more)
      }
      // accept() reports bad JSON as false instead of throwing. An empty or half-written file
      // would fail here too.
      EXPECT_TRUE(Json::accept(content)) << content.size() << " bytes";
      ++reads;
      std::this_thread::yield();  // leave the cores to the server while it writes
    }
  });
  // Stops the reader however the test ends (a timeout throws out of the loop).
  struct StopReader {
    std::atomic<bool>& reading;
    std::thread& reader;
    // This object is declared after the thread and so destroyed before it; a std::thread destroyed
    // while still joinable ends the whole program. The joinable() test covers the normal way out,
    // where the thread has already been joined below.
    ~StopReader() {
      reading = false;
      if (reader.joinable()) reader.join();
    }
  } stop_reader{reading, reader};
  int interruptions = 0;
  bool complete = false;
  while (!complete) {
    // Interruptions 2, 5, 8 and so on close the connection, and the others send a cancel request.
    const bool by_disconnect = interruptions % 3 == 2;
    WsTestClient c(server.port());
    c.send_text(translate_request("files/long.epub"));
    Json m = next(c);
    // The last cancelled run may have come so close to the end that this one finishes before it
    // can be interrupted.
    if (m["type"] == "epub_translation_complete") break;
    // Reading a key that is absent from a non-const Json object adds it as null, so for a progress
    // message this comparison is simply false.
    if (m["error"] == "This book is already being translated") {
      std::this_thread::sleep_for(5ms);  // the last connection's close is still on its way
      continue;
    }
    // Reads up to three more progress messages, which moves the point of interruption from round
    // to round. Interruption 5, for example, reads one more (5 % 4) and then disconnects (5 % 3 is
    // 2).
    for (int i = 0; i < interruptions % 4 && m["type"] == "epub_translation_progress"; ++i)
      m = next(c);
    if (m["type"] == "epub_translation_complete") break;
    if (by_disconnect) {
      c.close();
    } else {
      c.send_text(R"({"type":"cancel_epub_translation"})");
      // Progress that was already on its way is passed over. The run may also finish before the
      // cancellation takes effect, so completion is as valid an answer as the error.
      do m = next(c);
      while (m["type"] == "epub_translation_progress");
      complete = m["type"] == "epub_translation_complete";
      if (!complete) {
        EXPECT_EQ(m["error"], "Translation cancelled");
      }
    }
    // Attempts refused because the book was still busy do not get here and are not counted.
    ++interruptions;
  }
  reading = false;
  reader.join();
  // Without enough interruptions, and at least one successful read of the progress file, the run
  // would have proved nothing.
  EXPECT_GT(interruptions, 10);
  EXPECT_GT(reads, 0);
  std::string expected;
  // The separator goes before each paragraph but the first. A segment lost or written twice across
  // the resumes would change this text.
  for (int i = 1; i <= 120; ++i)
    expected += (i > 1 ? "\n\n" : "") + ("T(Paragraph " + std::to_string(i) + ".)");
  EXPECT_EQ(read_file(files() / "long_translation.txt"), expected);
  // The journal beside the progress file must be gone as well.
  EXPECT_FALSE(fs::exists(journal_path_of(progress_file)));
}

TEST_F(EpubJobsTest, FolderBatchTranslatesEveryBookInPathOrder) {
  test::write_numbered_epub(files() / "lib" / "b.epub", 4);
  test::write_numbered_epub(files() / "lib" / "a" / "c.epub", 1);
  test::write_epub(files() / "lib" / "a" / "pictures.epub", {"<img src='p.png'/>"});
  write_file(files() / "lib" / "notes.txt", "not a book");
  client.send_text(R"({"type":"translate_epub_folder","job_id":"j","folder_path":"files/lib"})");
  // The books are sorted by path through the subfolders, and notes.txt is left out. The book with
  // pictures alone is still listed, because it turns out to have no text only when its turn comes.
  EXPECT_EQ(
      next(),
      (Json{{"type", "epub_folder_started"},
            {"job_id", "j"},
            {"total", 3},
            {"files", {"files/lib/a/c.epub", "files/lib/a/pictures.epub", "files/lib/b.epub"}}}));
  EXPECT_EQ(next(), (Json{{"type", "epub_folder_file_started"},
                          {"job_id", "j"},
                          {"file_path", "files/lib/a/c.epub"},
                          {"index", 0},
                          {"total", 3}}));
  std::vector<Json> messages;
  // Keeps the messages up to the end of the batch, so they can be checked per book and the last
  // one by its place.
  for (Json m = next(); m["type"] != "epub_folder_complete"; m = next()) messages.push_back(m);
  std::vector<int> progress_of_b;
  for (const auto& m : messages) {
    if (m["type"] == "epub_folder_file_progress" && m["file_path"] == "files/lib/b.epub")
      progress_of_b.push_back(m["progress"]);
    if (m["type"] == "epub_folder_file_error") {
      EXPECT_EQ(m, (Json{{"type", "epub_folder_file_error"},
                         {"job_id", "j"},
                         {"file_path", "files/lib/a/pictures.epub"},
                         {"error", "No translatable text found in this EPUB"},
                         {"code", "empty_input"}}));
    }
  }
  // Batch progress is a percentage of the book: one of four paragraphs is 25.
  EXPECT_EQ(progress_of_b, (std::vector<int>{25, 50, 75, 100}));
  EXPECT_EQ(messages.back(), (Json{{"type", "epub_folder_file_complete"},
                                   {"job_id", "j"},
                                   {"file_path", "files/lib/b.epub"},
                                   {"output_path", "files/lib/b_translated.txt"}}));
  EXPECT_EQ(read_file(files() / "lib" / "a" / "c_translated.txt"), "T(Paragraph 1.)");
  EXPECT_FALSE(fs::exists(files() / "lib" / "b_translation_progress.json"));

  // No resuming: a second run translates every book again.
  script.requests.clear();
  client.send_text(R"({"type":"translate_epub_folder","job_id":"j","folder_path":"files/lib"})");
  EXPECT_EQ(
      next_of_type("epub_folder_complete"),
      (Json{{"type", "epub_folder_complete"}, {"job_id", "j"}, {"succeeded", 2}, {"failed", 1}}));
  // Four paragraphs of b.epub and one of c.epub. The book without text fails before it sends
  // anything.
  EXPECT_EQ(requests().size(), 5u);

  client.send_text(R"({"type":"translate_epub_folder","job_id":"k","folder_path":"files/../.."})");
  // A folder outside the workspace gives an empty, finished batch and no error message.
  EXPECT_EQ(
      next(),
      (Json{{"type", "epub_folder_complete"}, {"job_id", "k"}, {"succeeded", 0}, {"failed", 0}}));
}

TEST_F(EpubJobsTest, FolderBatchesAreCancelledByJobId) {
  test::write_numbered_epub(files() / "f" / "1.epub", 1);
  test::write_numbered_epub(files() / "f" / "2.epub", 3);
  // 1.epub has no second paragraph and so runs through, while 2.epub stops after its first.
  script.hold("Paragraph 2.");
  client.send_text(R"({"type":"translate_epub_folder","job_id":"j","folder_path":"files/f"})");
  // Waits for the first progress of 2.epub, which shows that 1.epub is finished and the second
  // book is under way.
  for (Json m = next();
       m["type"] != "epub_folder_file_progress" || m["file_path"] != "files/f/2.epub"; m = next()) {
  }
  WsTestClient other(server.port());
  // Sent from another connection: the job id picks the batch, not the connection that started it.
  other.send_text(R"({"type":"cancel_epub_folder","job_id":"j"})");
  // A cancelled batch reports zero counts, although 1.epub was translated and its output stays on
  // disk.
  EXPECT_EQ(
      next_of_type("epub_folder_complete"),
      (Json{{"type", "epub_folder_complete"}, {"job_id", "j"}, {"succeeded", 0}, {"failed", 0}}));
  EXPECT_TRUE(fs::exists(files() / "f" / "1_translated.txt"));
  EXPECT_FALSE(fs::exists(files() / "f" / "2_translated.txt"));
}

}  // namespace
}  // namespace pw
