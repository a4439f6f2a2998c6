/*
 * Runs translation jobs for EPUB and text files through a test server and checks the outputs they
 * leave in the workspace. Each test writes its inputs below files(), sends JSON requests over the
 * client connection, reads the replies in order and then opens the produced files. The shared
 * script stands in for the translator: it answers T(...) for a text and can hold a chosen one
 * back, which stops a run at a known point. A held text has to be released before a later run can
 * get past it.
 */
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "documents/epub_fixture.hpp"
#include "documents/epub_text.hpp"
#include "handlers/epub_jobs.hpp"
#include "handlers/jobs_fixture.hpp"
#include "handlers/text_jobs.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using test::write_file;
using Segments = std::vector<std::string>;

using BookOutputsTest = test::JobsFixture<EpubJobsDispatcher>;
using TextOutputsTest = test::JobsFixture<TextJobsDispatcher>;

// Both arguments go into the JSON as they are, without escaping, so they must not contain quotes
// or backslashes.
std::string translate_request(const std::string& file_path, const std::string& format) {
  return R"({"type":"translate_epub","file_path":")" + file_path + R"(","output_format":")" +
         format + "\"}";
}

// The expected result of a full run: the scripted translator wraps each segment, so "Second."
// becomes "T(Second.)".
Segments translated(const Segments& segments) {
  Segments out;
  for (const std::string& segment : segments) out.push_back("T(" + segment + ")");
  return out;
}

TEST_F(BookOutputsTest, ABookResumesIntoTheFormatAskedForAtTheEnd) {
  const fs::path book = files() / "b" / "book.epub";
  test::write_standard_epub(
      book, {"<h1>One</h1><p>First <em>para</em>.</p>", "<p>Second.</p><p>Third.</p>"}, true);
  const Segments segments = extract_paragraphs_from_epub(book);
  // The book has four segments: "One", "First para.", "Second." and "Third.". Holding the third
  // lets progress 1 and 2 arrive and then stops the run, so the cancellation lands at a known
  // place.
  script.hold("Second.");
  client.send_text(translate_request("files/b/book.epub", "txt"));
  EXPECT_EQ(next()["current"], 1);
  EXPECT_EQ(next()["current"], 2);
  client.send_text(R"({"type":"cancel_epub_translation"})");
  EXPECT_EQ(next_of_type("epub_translation_error")["error"], "Translation cancelled");
  // Released after the cancellation has been reported; earlier, the run could go on past the third
  // segment first.
  script.release();

  // The progress file carries the run on; the output is built at its end.
  client.send_text(translate_request("files/b/book.epub", "epub"));
  // next_of_type passes over the progress messages of the remaining segments.
  EXPECT_EQ(next_of_type("epub_translation_complete"),
            (Json{{"type", "epub_translation_complete"},
                  {"file_path", "files/b/book.epub"},
                  {"output_path", "files/b/book_translation.epub"}}));
  EXPECT_EQ(extract_paragraphs_from_epub(files() / "b" / "book_translation.epub"),
            translated(segments));
  // A finished run removes its progress file. No text output exists either, although the cancelled
  // run had asked for one: the format of the request that finishes the book decides.
  EXPECT_FALSE(fs::exists(files() / "b" / "book_translation_progress.json"));
  EXPECT_FALSE(fs::exists(files() / "b" / "book_translation.txt"));

  client.send_text(translate_request("files/b/book.epub", "bilingual_epub"));
  EXPECT_EQ(next_of_type("epub_translation_complete")["output_path"],
            "files/b/book_bilingual.epub");
  const Segments bilingual = extract_paragraphs_from_epub(files() / "b" / "book_bilingual.epub");
  // The check must stop the test here, because begin() + 2 below is not valid on a shorter vector.
  ASSERT_GE(bilingual.size(), 2u);
  // In a bilingual book each source paragraph is followed by its translation, so reading the book
  // back gives the two as neighbours.
  EXPECT_EQ(Segments(bilingual.begin(), bilingual.begin() + 2),
            (Segments{segments[0], "T(" + segments[0] + ")"}));

  client.send_text(R"({"type":"get_epub_translation_status","file_path":"files/b/book.epub"})");
  const Json status = next_of_type("epub_translation_status");
  EXPECT_EQ(status["output_exists"], false);  // the text output, as before
  EXPECT_EQ(status["outputs"],
            (Json{"files/b/book_translation.epub", "files/b/book_bilingual.epub"}));
}

TEST_F(BookOutputsTest, UnknownFormatsAreRefused) {
  test::write_numbered_epub(files() / "f" / "a.epub", 1);
  // These are raw JSON values, quotes included: an unknown name, a number instead of a string, and
  // a known name in the wrong case, since formats are matched case-sensitively.
  for (const char* format : {R"("pdf")", "3", R"("EPUB")"}) {
    client.send_text(
        std::string(R"({"type":"translate_epub","file_path":"files/f/a.epub","output_format":)") +
        format + "}");
    EXPECT_EQ(next(), (Json{{"type", "epub_translation_error"},
                            {"file_path", "files/f/a.epub"},
                            {"error",
                             "Invalid 'output_format': expected \"txt\", \"epub\" or "
                             "\"bilingual_epub\""},
                            {"code", "bad_request"}}))
        << format;
    client.send_text(
        std::string(
            R"({"type":"translate_epub_folder","job_id":"j","folder_path":"files/f","output_format":)") +
        format + "}");
    // A refused folder request has no error message of its own: the batch ends at once with zero
    // counts and without a started message.
    EXPECT_EQ(
        next(),
        (Json{{"type", "epub_folder_complete"}, {"job_id", "j"}, {"succeeded", 0}, {"failed", 0}}));
  }
  // The refusals come before any text is handed to the translator.
  EXPECT_TRUE(requests().empty());
}

TEST_F(BookOutputsTest, FolderBatchesWriteBooksAndNeverTakeTheirOwnOutputsAsInput) {
  test::write_numbered_epub(files() / "lib" / "a.epub", 2);
  test::write_numbered_epub(files() / "lib" / "sub" / "b.epub", 1);
  // The later rounds run with earlier outputs already beside the books, and the last one repeats a
  // format whose outputs exist. The file list must stay at the two sources each time, and both
  // books must succeed again.
  for (const char* format : {"epub", "bilingual_epub", "epub"}) {
    client.send_text(
        std::string(
            R"({"type":"translate_epub_folder","job_id":"j","folder_path":"files/lib","output_format":")") +
        format + "\"}");
    EXPECT_EQ(next()["files"], (Json{"files/lib/a.epub", "files/lib/sub/b.epub"})) << format;
    EXPECT_EQ(
        next_of_type("epub_folder_complete"),
        (Json{{"type", "epub_folder_complete"}, {"job_id", "j"}, {"succeeded", 2}, {"failed", 0}}));
  }
  // Folder batches name their outputs "_translated", where a single book gets "_translation".
  EXPECT_EQ(extract_paragraphs_from_epub(files() / "lib" / "a_translated.epub"),
            (Segments{"T(Paragraph 1.)", "T(Paragraph 2.)"}));
  EXPECT_EQ(extract_paragraphs_from_epub(files() / "lib" / "sub" / "b_bilingual.epub"),
            (Segments{"Paragraph 1.", "T(Paragraph 1.)"}));
}

TEST_F(BookOutputsTest, SegmentsPairWithTheirTranslationsFromProgressOrOutput) {
  test::write_numbered_epub(files() / "s" / "book.epub", 3);
  // Asks for the segments and waits for that reply, passing over messages of other types that may
  // come first.
  auto segments_of = [&](const std::string& file_path) {
    client.send_text(R"({"type":"get_epub_segments","file_path":")" + file_path + "\"}");
    return next_of_type("epub_segments");
  };
  // Builds one expected entry. A segment without a translation yet carries null, not an empty
  // string: pair(3, false) gives "Paragraph 3." with null.
  auto pair = [](int n, bool translated) {
    const std::string source = "Paragraph " + std::to_string(n) + ".";
    return Json{{"source", source},
                {"translation", translated ? Json("T(" + source + ")") : Json(nullptr)}};
  };
  EXPECT_EQ(segments_of("files/s/book.epub"),
            (Json{{"type", "epub_segments"},
                  {"file_path", "files/s/book.epub"},
                  {"segments", Json::array()},
                  {"error", "No translation of this book found"},
                  {"code", "not_found"}}));

  // Two of three paragraphs get done and the third hangs, so the partial state stays the same
  // while it is queried.
  script.hold("Paragraph 3.");
  client.send_text(translate_request("files/s/book.epub", "epub"));
  EXPECT_EQ(next()["current"], 1);
  EXPECT_EQ(next()["current"], 2);
  // While the run goes on, its translations sit in the progress file's journal.
  const Json partial = Json{pair(1, true), pair(2, true), pair(3, false)};
  EXPECT_EQ(segments_of("files/s/book.epub")["segments"], partial);
  client.send_text(R"({"type":"cancel_epub_translation"})");
  next_of_type("epub_translation_error");
  script.release();
  // After the cancellation the same partial state must still be readable, now without a running
  // job behind it.
  EXPECT_EQ(segments_of("files/s/book.epub")["segments"], partial);

  // Finished: the progress file is gone, the translated book tells.
  client.send_text(translate_request("files/s/book.epub", "epub"));
  next_of_type("epub_translation_complete");
  const Json finished = Json{pair(1, true), pair(2, true), pair(3, true)};
  EXPECT_EQ(segments_of("files/s/book.epub")["segments"], finished);
  // As does a bilingual book, and a text output when it is the only one.
  fs::rename(files() / "s" / "book_translation.epub", files() / "s" / "kept.bin");
  // The translated EPUB was renamed to a .bin file first, so that the bilingual book is the one
  // output the pairs can come from.
  client.send_text(translate_request("files/s/book.epub", "bilingual_epub"));
  next_of_type("epub_translation_complete");
  EXPECT_EQ(segments_of("files/s/book.epub")["segments"], finished);
  // The bilingual book is moved away the same way, replacing the earlier kept.bin, which leaves
  // the text output as the next source.
  fs::rename(files() / "s" / "book_bilingual.epub", files() / "s" / "kept.bin");
  client.send_text(translate_request("files/s/book.epub", "txt"));
  next_of_type("epub_translation_complete");
  EXPECT_EQ(segments_of("files/s/book.epub")["segments"], finished);

  EXPECT_EQ(segments_of("files/s/none.epub")["error"], "File not found");
}

TEST_F(BookOutputsTest, FolderBatchesSkipBooksWhoseOutputExistsWhenAsked) {
  test::write_numbered_epub(files() / "k" / "a.epub", 1);
  test::write_numbered_epub(files() / "k" / "b.epub", 1);
  // Not a real EPUB: the skip below goes by the file's existence, and its unchanged content shows
  // later that it was not rewritten.
  write_file(files() / "k" / "a_translated.epub", "an earlier output");
  // The closing brace is left off so that each use can add more fields before it or just close the
  // object.
  const std::string request =
      R"({"type":"translate_epub_folder","job_id":"j","folder_path":"files/k","output_format":"epub")";
  client.send_text(request + R"(,"skip_existing":true})");
  EXPECT_EQ(next()["files"], (Json{"files/k/a.epub", "files/k/b.epub"}));
  // A skipped book keeps its index and still counts in the total, but in the final message it is
  // neither succeeded nor failed: two files, one skipped, one succeeded.
  EXPECT_EQ(next(), (Json{{"type", "epub_folder_file_skipped"},
                          {"job_id", "j"},
                          {"file_path", "files/k/a.epub"},
                          {"index", 0},
                          {"total", 2}}));
  EXPECT_EQ(next()["type"], "epub_folder_file_started");
  EXPECT_EQ(
      next_of_type("epub_folder_complete"),
      (Json{{"type", "epub_folder_complete"}, {"job_id", "j"}, {"succeeded", 1}, {"failed", 0}}));
  EXPECT_EQ(read_file(files() / "k" / "a_translated.epub"), "an earlier output");
  // The one request is the single paragraph of b.epub.
  EXPECT_EQ(requests().size(), 1u);

  // Another format's output does not count; without the flag nothing is skipped.
  client.send_text(
      R"({"type":"translate_epub_folder","job_id":"j","folder_path":"files/k","skip_existing":true})");
  EXPECT_EQ(next_of_type("epub_folder_complete")["succeeded"], 2);
  client.send_text(request + "}");
  EXPECT_EQ(next_of_type("epub_folder_complete")["succeeded"], 2);
  EXPECT_EQ(extract_paragraphs_from_epub(files() / "k" / "a_translated.epub"),
            Segments{"T(Paragraph 1.)"});
}

TEST_F(TextOutputsTest, BilingualOutputsFollowEachLineWithItsTranslation) {
  write_file(files() / "t" / "a.txt", "one\n\n  two \r\nthree");
  client.send_text(
      R"({"type":"translate_file","file_path":"files/t/a.txt","output_mode":"bilingual","chunk_size":2})");
  EXPECT_EQ(next_of_type("file_translation_complete")["output_path"], "files/t/a_bilingual.txt");
  // Each source line stays as written, spaces included, and its translation follows trimmed and
  // with the same line ending, here CRLF after "  two ". The blank line is not doubled. The last
  // line has no ending, so a line feed is put between it and its translation, and the file still
  // ends without one.
  EXPECT_EQ(read_file(files() / "t" / "a_bilingual.txt"),
            "one\nT(one)\n\n  two \r\nT(two)\r\nthree\nT(three)");

  write_file(files() / "t" / "b.txt", "x\n");
  client.send_text(
      R"({"type":"translate_txt_folder","job_id":"j","folder_path":"files/t","output_mode":"bilingual","skip_existing":true})");
  // Our own outputs are no inputs; a's bilingual output exists, so a is skipped.
  EXPECT_EQ(next()["files"], (Json{"files/t/a.txt", "files/t/b.txt"}));
  EXPECT_EQ(next(), (Json{{"type", "txt_folder_file_skipped"},
                          {"job_id", "j"},
                          {"file_path", "files/t/a.txt"},
                          {"index", 0},
                          {"total", 2}}));
  EXPECT_EQ(next_of_type("txt_folder_complete")["succeeded"], 1);
  EXPECT_EQ(read_file(files() / "t" / "b_bilingual.txt"), "x\nT(x)\n");

  // A string that names no mode and a value that is not a string get the same refusal.
  for (const char* bad : {R"("both")", "true"}) {
    client.send_text(
        std::string(R"({"type":"translate_file","file_path":"files/t/b.txt","output_mode":)") +
        bad + "}");
    EXPECT_EQ(
        next(),
        (Json{{"type", "file_translation_error"},
              {"file_path", "files/t/b.txt"},
              {"error", "Invalid 'output_mode': expected \"translation\" or \"bilingual\""},
              {"code", "bad_request"}}));
  }
}

}  // namespace
}  // namespace pw
