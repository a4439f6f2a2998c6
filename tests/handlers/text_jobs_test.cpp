/*
 * Runs text translation jobs through the server with a scripted engine and checks both the
 * messages sent and the files written. A job reports progress and then one closing message, so the
 * tests read on until that one arrives. A single-file job belongs to the connection that started
 * it and ends with that connection or with its next file request, while a folder batch is known by
 * its job id and outlives the connection. `script` steers the engine: delay_ms keeps a job running
 * long enough to interrupt it, and fail_on makes a chosen text fail.
 */
#include "handlers/text_jobs.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "handlers/jobs_fixture.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using test::write_file;
using test::WsTestClient;
using namespace std::chrono_literals;

using TextJobsTest = test::JobsFixture<TextJobsDispatcher>;

TEST_F(TextJobsTest, TranslatesNonBlankLinesAndKeepsLineEnds) {
  write_file(files() / "a.txt", "a\n\nb\n");
  client.send_text(R"({"type":"translate_file","file_path":"files/a.txt"})");
  // `total` counts the lines to translate, two here, since the blank line between them is left
  // out. `current` starts at 1.
  EXPECT_EQ(next(client), (Json{{"type", "file_translation_progress"},
                                {"file_path", "files/a.txt"},
                                {"current", 1},
                                {"total", 2},
                                {"current_text", "a"},
                                {"translated_text", "T(a)"}}));
  EXPECT_EQ(next(client)["current"], 2);
  EXPECT_EQ(next(client), (Json{{"type", "file_translation_complete"},
                                {"file_path", "files/a.txt"},
                                {"output_path", "files/a_translation.txt"}}));
  EXPECT_EQ(read_file(files() / "a_translation.txt"), "T(a)\n\nT(b)\n");

  // Mixes line ends in one file: CRLF is kept, the lone CR after y comes out as LF, and z gets no
  // line end because it had none. The spaces around x are dropped, while the line holding just
  // U+3000 counts as blank and is copied as it is. The extension is accepted in capitals and keeps
  // them in the output's name.
  write_file(files() / "B.TXT", "  x \r\n\u3000\r\ny\rz");
  client.send_text(R"({"type":"translate_file","file_path":"files/B.TXT"})");
  while (next(client)["type"] != "file_translation_complete") {
  }
  EXPECT_EQ(read_file(files() / "B_translation.TXT"), "T(x)\r\n\u3000\r\nT(y)\nT(z)");
}

TEST_F(TextJobsTest, ChunkSizeDecidesHowLinesAreGrouped) {
  write_file(files() / "c.txt", "1\n2\n3\n4\n");
  auto run = [&](const std::string& chunk) {
    // Forgets the requests of the run before, so that each call returns its own.
    script.requests.clear();
    // The chunk is pasted into the JSON as it stands: 0 arrives as a number, while "\"3\"" brings
    // its own quotes and arrives as a string.
    client.send_text(R"({"type":"translate_file","file_path":"files/c.txt","chunk_size":)" + chunk +
                     "}");
    while (next(client)["type"] != "file_translation_complete") {
    }
    return requests();
  };
  // Zero puts the whole file into one request.
  EXPECT_EQ(run("0"), std::vector<std::string>{"1\n2\n3\n4"});
  // Four lines in groups of three leave a last group of one. An unreadable size, as in the next
  // check, falls back to one line per request and so gives four.
  EXPECT_EQ(run("\"3\""), (std::vector<std::string>{"1\n2\n3", "4"}));
  EXPECT_EQ(run("\"three\"").size(), 4u);
  // The engine now answers a four-line request with a single line. The output must still have four
  // translated lines, or it would no longer run parallel to its source.
  script.one_line_answers = true;
  run("0");
  EXPECT_EQ(read_file(files() / "c_translation.txt"), "ONE\nONE\nONE\nONE\n");
}

TEST_F(TextJobsTest, RefusesBadRequestsAndReportsFailures) {
  // Lies beside the files folder, not in it, so both the ".." path and the absolute path below
  // point at a file that exists. The refusal is therefore about the place and not about a missing
  // file.
  write_file(server.root() / "secret.txt", "s");
  write_file(files() / "notes.md", "m");
  write_file(files() / "blank.txt", " \n\t\n");
  write_file(files() / "bad.txt", "ok\nboom\n");
  script.fail_on = "boom";
  auto check = [&](const std::string& request, const std::string& error, const char* code) {
    client.send_text(request);
    Json reply;
    // bad.txt translates "ok" before it fails on "boom", so progress may come ahead of the error
    // and has to be skipped.
    do reply = next(client);
    while (reply["type"] == "file_translation_progress");
    EXPECT_EQ(reply["type"], "file_translation_error") << request;
    EXPECT_EQ(reply["error"], error) << request;
    EXPECT_EQ(reply["code"], code) << request;
  };
  check(R"({"type":"translate_file"})", "No file_path provided", "bad_request");
  check(R"({"type":"translate_file","file_path":"files/../secret.txt"})", "Invalid file path",
        "path_outside");
  check(
      R"({"type":"translate_file","file_path":")" + (server.root() / "secret.txt").string() + "\"}",
      "Invalid file path", "path_outside");
  check(R"({"type":"translate_file","file_path":"files/none.txt"})", "File not found",
        "not_found");
  check(R"({"type":"translate_file","file_path":"files/notes.md"})",
        "Only .txt files are supported", "unsupported_type");
  check(R"({"type":"translate_file","file_path":"files/blank.txt"})",
        "File is empty or contains only blank lines", "empty_input");
  check(R"({"type":"translate_file","file_path":"files/bad.txt"})", "backend broke",
        "engine_failed");
  // The line that did succeed leaves no partial output behind.
  EXPECT_FALSE(fs::exists(files() / "bad_translation.txt"));
}

TEST_F(TextJobsTest, ANewRequestOrACancelEndsTheRunningJob) {
  write_file(files() / "long.txt", "1\n2\n3\n4\n5\n6\n");
  write_file(files() / "short.txt", "s\n");
  // At 50 ms a request, six lines take about 300 ms, which leaves time for the next message to
  // reach the server while the job is running.
  script.delay_ms = 50;
  client.send_text(R"({"type":"translate_file","file_path":"files/long.txt"})");
  EXPECT_EQ(next(client)["type"], "file_translation_progress");
  client.send_text(R"({"type":"translate_file","file_path":"files/short.txt"})");
  // The replaced job must report its end before the new one reports anything, which is why this
  // reads exactly one message.
  Json first = next(client);
  EXPECT_EQ(first["file_path"], "files/long.txt");
  EXPECT_EQ(first["error"], "Translation cancelled");
  while (next(client)["type"] != "file_translation_complete") {
  }
  // The long job was cancelled after its first line or so, and a cancelled job writes no output.
  EXPECT_FALSE(fs::exists(files() / "long_translation.txt"));

  client.send_text(R"({"type":"translate_file","file_path":"files/long.txt"})");
  EXPECT_EQ(next(client)["type"], "file_translation_progress");
  client.send_text(R"({"type":"cancel_file_translation"})");
  EXPECT_EQ(next(client)["error"], "Translation cancelled");
  client.send_text(R"({"type":"refresh"})");  // the connection is still healthy
  EXPECT_EQ(client.receive_type("file_tree")["type"], "file_tree");
}

TEST_F(TextJobsTest, ACancelStopsTheTabsOwnJobBeforeOneItFollows) {
  write_file(files() / "theirs.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
  write_file(files() / "mine.txt", "a\nb\nc\nd\ne\nf\ng\nh\n");
  script.delay_ms = 30;
  WsTestClient other(server.port());
  // Takes the file tree sent on connecting, so that it does not turn up among the job messages
  // read below.
  other.receive_type("file_tree");
  other.send_text(R"({"type":"translate_file","file_path":"files/theirs.txt"})");
  EXPECT_EQ(next(other)["type"], "file_translation_progress");
  client.send_text(R"({"type":"translate_file","file_path":"files/mine.txt"})");
  client.send_text(R"({"type":"attach_job","kind":"text_file","key":"files/theirs.txt"})");
  // Progress of mine.txt keeps arriving in the meantime and is skipped. The cancel must not go out
  // before the attachment is confirmed, or there would be no followed job to confuse with the
  // tab's own.
  for (Json n = next(client); n["type"] != "job_attached"; n = next(client)) {
  }
  client.send_text(R"({"type":"cancel_file_translation"})");
  Json ended;
  // The cancel names no file. Progress of either job may come first, but the first closing message
  // has to be that of mine.txt.
  do ended = next(client);
  while (ended["type"] == "file_translation_progress");
  EXPECT_EQ(ended["file_path"], "files/mine.txt");
  EXPECT_EQ(ended["code"], "cancelled");
  // The followed job runs to its end; its own tab hears it complete.
  Json theirs;
  do theirs = next(other);
  while (theirs["type"] == "file_translation_progress");
  EXPECT_EQ(theirs["type"], "file_translation_complete");
  EXPECT_TRUE(fs::exists(files() / "theirs_translation.txt"));

  // With no job of its own, a tab stops the one it follows, or the one it names.
  other.send_text(R"({"type":"translate_file","file_path":"files/theirs.txt"})");
  EXPECT_EQ(next(other)["type"], "file_translation_progress");
  client.send_text(R"({"type":"attach_job","kind":"text_file","key":"files/theirs.txt"})");
  for (Json n = next(client); n["type"] != "job_attached"; n = next(client)) {
  }
  client.send_text(R"({"type":"cancel_file_translation","file_path":"files/theirs.txt"})");
  // The output of theirs.txt already exists from the run before, so the cancellation is judged by
  // the message the owner receives and not by a missing file.
  do theirs = next(other);
  while (theirs["type"] == "file_translation_progress");
  EXPECT_EQ(theirs["code"], "cancelled");
}

TEST_F(TextJobsTest, FolderBatchReportsEachFileAndGoesOnAfterFailures) {
  write_file(files() / "book" / "b.txt", "one\ntwo\nthree\n");
  write_file(files() / "book" / "a.txt", "x\n");
  write_file(files() / "book" / "B.TXT", "ignored on a case-sensitive file system\n");
  write_file(files() / "book" / "m" / "empty.txt", "");
  write_file(files() / "book" / "z.txt", "last\n");
  // A proofreading script beside its page is no text to translate.
  write_file(files() / "book" / "p01.png", "a page");
  write_file(files() / "book" / "p01_script.txt", "=== p01.png #1 [h]\nnot a text to translate\n");
  client.send_text(R"({"type":"translate_txt_folder","job_id":"j1","folder_path":"files/book"})");
  // Four of the files qualify, listed in sorted order with subfolders included. B.TXT is left out
  // here although a single-file request accepts that extension, and p01_script.txt is left out
  // because p01.png lies beside it.
  EXPECT_EQ(next(client), (Json{{"type", "txt_folder_started"},
                                {"job_id", "j1"},
                                {"total", 4},
                                {"files",
                                 {"files/book/a.txt", "files/book/b.txt", "files/book/m/empty.txt",
                                  "files/book/z.txt"}}}));
  std::vector<Json> messages;
  for (Json m = next(client); m["type"] != "txt_folder_complete"; m = next(client))
    messages.push_back(m);
  std::vector<int> progress_of_b;
  for (const auto& m : messages) {
    if (m["type"] == "txt_folder_file_progress" && m["file_path"] == "files/book/b.txt")
      progress_of_b.push_back(m["progress"]);
    // The empty file is the one error allowed. It comes before z.txt in the list, so the output of
    // z.txt checked below shows that the batch went on.
    if (m["type"] == "txt_folder_file_error") {
      EXPECT_EQ(m["file_path"], "files/book/m/empty.txt");
      EXPECT_EQ(m["error"], "File is empty or contains only blank lines");
    }
  }
  // Percentages are cut, not rounded: two of three lines make 66.7, reported as 66.
  EXPECT_EQ(progress_of_b, (std::vector<int>{33, 66, 100}));
  // Batches write "_translated" files, whereas single-file jobs write "_translation" files.
  EXPECT_EQ(read_file(files() / "book" / "b_translated.txt"), "T(one)\nT(two)\nT(three)\n");
  EXPECT_TRUE(fs::exists(files() / "book" / "z_translated.txt"));

  client.send_text(
      R"({"type":"translate_txt_folder","job_id":"j2","folder_path":"files/book/a.txt"})");
  // Given a file instead of a folder, the batch finds nothing to do and completes at once, without
  // a started message.
  EXPECT_EQ(
      next(client),
      (Json{{"type", "txt_folder_complete"}, {"job_id", "j2"}, {"succeeded", 0}, {"failed", 0}}));
}

TEST_F(TextJobsTest, BatchesAreCancelledByJobIdFromAnyConnection) {
  write_file(files() / "f" / "1.txt", "a\n");
  write_file(files() / "f" / "2.txt", "b\nc\nd\ne\n");
  script.delay_ms = 40;
  client.send_text(R"({"type":"translate_txt_folder","job_id":"j","folder_path":"files/f"})");
  // Progress on 2.txt means that 1.txt is finished, so the cancel falls between a completed file
  // and an unfinished one.
  for (Json m = next(client);
       m["type"] != "txt_folder_file_progress" || m["file_path"] != "files/f/2.txt";
       m = next(client)) {
  }
  WsTestClient other(server.port());
  other.send_text(R"({"type":"cancel_txt_folder","job_id":"j"})");
  Json m;
  do m = next(client);
  while (m["type"] != "txt_folder_complete");
  // A cancelled batch reports zero successes even though 1.txt was translated and its output stays
  // on disk.
  EXPECT_EQ(
      m, (Json{{"type", "txt_folder_complete"}, {"job_id", "j"}, {"succeeded", 0}, {"failed", 0}}));
  EXPECT_TRUE(fs::exists(files() / "f" / "1_translated.txt"));
  EXPECT_FALSE(fs::exists(files() / "f" / "2_translated.txt"));

  // Reusing a running job id replaces the batch.
  client.send_text(R"({"type":"translate_txt_folder","job_id":"r","folder_path":"files/f"})");
  EXPECT_EQ(next(client)["type"], "txt_folder_started");
  client.send_text(R"({"type":"translate_txt_folder","job_id":"r","folder_path":"files/f"})");
  std::vector<Json> completes;
  // Messages of both batches carry the id "r", so they are told apart by order alone: the replaced
  // batch closes first.
  while (completes.size() < 2) {
    Json n = next(client);
    if (n["type"] == "txt_folder_complete") completes.push_back(n);
  }
  EXPECT_EQ(completes[0]["succeeded"], 0);  // the replaced batch
  EXPECT_EQ(completes[1]["succeeded"], 2);  // 1_translated.txt from before is no input
  EXPECT_EQ(completes[1]["failed"], 0);
}

TEST_F(TextJobsTest, DisconnectCancelsTheFileJobButNotTheBatch) {
  write_file(files() / "single.txt", "a\nb\nc\nd\ne\nf\ng\nh\n");
  write_file(files() / "d" / "1.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
  write_file(files() / "d" / "2.txt", "x\n");
  script.delay_ms = 20;
  // Capturing starts before the connection opens, so that a cancellation logged at any point up to
  // the end of the wait would be seen.
  testing::internal::CaptureStdout();
  {
    WsTestClient leaving(server.port());
    leaving.send_text(R"({"type":"translate_txt_folder","job_id":"k","folder_path":"files/d"})");
    leaving.send_text(R"({"type":"translate_file","file_path":"files/single.txt"})");
    // Leaves once the single-file job is known to be running; closing earlier could drop the
    // connection before there is a job to cancel.
    for (Json n = next(leaving); n["type"] != "file_translation_progress"; n = next(leaving)) {
    }
    leaving.close();
  }
  // The batch was not cancelled: it runs on to its end with nobody watching.
  for (int i = 0; i < 250 && !fs::exists(files() / "d" / "2_translated.txt"); ++i)
    std::this_thread::sleep_for(20ms);
  // The wait above lasts up to 250 times 20 ms, five seconds, but ends as soon as the batch's last
  // output appears. Reading the log also ends the capture, so it comes before the checks.
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(files() / "single_translation.txt"));
  EXPECT_TRUE(fs::exists(files() / "d" / "1_translated.txt"));
  EXPECT_TRUE(fs::exists(files() / "d" / "2_translated.txt"));
  EXPECT_EQ(log.find("txt folder job k cancelled"), std::string::npos);
}

}  // namespace
}  // namespace pw
