// Volumes through the protocol: translated page by page into the work
// folder, paused and resumed, queued, written as CBZ, PDF or a folder, and
// edited page by page afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/files.hpp"
#include "handlers/manga_fixture.hpp"
#include "support/temp_dir.hpp"
#include "volumes/volume_progress.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using manga_test::MangaModuleTest;
using manga_test::write_page;
using test::write_file;

// The && makes a failed cd count as a failed command, so nothing runs in the wrong folder. The
// folder is single-quoted for the shell: spaces are fine, but a path holding a single quote would
// end the quoting early. ASSERT_EQ returns from this helper only; the calling test is marked as
// failed but runs on.
void run_in(const fs::path& folder, const std::string& command) {
  ASSERT_EQ(std::system(("cd '" + folder.string() + "' && " + command).c_str()), 0) << command;
}

// Collects standard output alone, as raw bytes, so it serves for images as well as for listings.
// The exit status is dropped: a command that cannot run shows up as an empty or short string,
// which the caller's comparison then has to catch.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    // The buffer is not null-terminated, so exactly n bytes are appended; zero bytes inside an
    // image survive.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// A page too small for the test detector to find anything on.
void write_blank_page(const fs::path& path) {
  // imwrite does not create missing folders.
  fs::create_directories(path.parent_path());
  cv::imwrite(path.string(), cv::Mat(24, 24, CV_8UC3, cv::Scalar(255, 255, 255)));
}

class MangaVolumeTest : public MangaModuleTest {
 protected:
  // files/<name>.cbz of two pages with text and, last, one without, in two
  // chapters, with a ComicInfo.xml.
  void make_volume(const std::string& name) {
    // The page folder stays beside the archive, so tests can compare an output entry with its
    // source bytes or build further archives from it.
    const fs::path pages = files() / (name + "-pages");
    write_page(pages / "Chapter 1" / "001.png");
    write_page(pages / "Chapter 1" / "002.png");
    write_blank_page(pages / "Chapter 2" / "001.png");
    // It holds no LanguageISO, so finding that element in the output proves that the run added it.
    write_file(pages / "ComicInfo.xml", "<?xml version=\"1.0\"?>\n<ComicInfo><Series>S</Series></ComicInfo>\n");
    run_in(pages, "zip -qr ../" + name + ".cbz ComicInfo.xml 'Chapter 1' 'Chapter 2'");
  }
  // Fields in `more` are merged last and so win over the three set here; the empty default leaves
  // the request as it is.
  void translate(const std::string& job_id, const std::string& path, const Json& more = Json::object()) {
    Json request{{"type", "translate_volume"}, {"job_id", job_id}, {"path", path}};
    request.update(more);
    client.send_text(request.dump());
  }
  // The messages of `job_id` until its outcome (that type included).
  std::vector<Json> until(const std::string& last, const std::string& job_id) {
    // Messages of other jobs read on the way are dropped, not kept for later. A message without a
    // job_id counts as one with an empty id and is skipped too.
    std::vector<Json> seen;
    for (;;) {
      Json message = next();
      if (message.value("job_id", "") != job_id) continue;
      seen.push_back(message);
      // Tested before the error branch, so that a caller may wait for "volume_error" itself
      // without a failure being recorded.
      if (message["type"] == last) return seen;
      // An error that was not asked for ends the wait at once, since the awaited outcome may not
      // come. The error is then the last element, so back() stays valid for the caller.
      if (message["type"] == "volume_error") {
        ADD_FAILURE() << message.dump();
        return seen;
      }
    }
  }
  // Indexes keep the order of arrival, so comparing the result with a list checks the order of the
  // pages and catches repeats.
  static std::vector<int> indexes_of(const std::vector<Json>& messages, const std::string& type) {
    std::vector<int> indexes;
    for (const Json& m : messages)
      if (m["type"] == type) indexes.push_back(m["index"]);
    return indexes;
  }
};

TEST_F(MangaVolumeTest, AVolumeIsTranslatedPageByPageAndAPausedOneResumesWhereItStopped) {
  load();
  make_volume("v");
  // Slows the run so that the cancel below can arrive while the second page is still being worked
  // on.
  script.delay_ms = 150;
  translate("v1", "files/v.cbz");
  const Json started = next_of_type("volume_started");
  EXPECT_EQ(started, (Json{{"type", "volume_started"},
                           {"job_id", "v1"},
                           {"path", "files/v.cbz"},
                           {"total_pages", 3},
                           {"completed", 0}}));
  // Paused on the second page: the first is kept, the second is not.
  Json progress;
  // Keeps the last progress message before the first page completes. Its "current" is still 0
  // because it counts finished pages, not the page in work.
  for (Json m = next(); m["type"] != "volume_page_complete"; m = next())
    if (m["type"] == "volume_page_progress") progress = m;
  EXPECT_EQ(progress["index"], 0);
  EXPECT_EQ(progress["total"], 3);
  EXPECT_EQ(progress["current"], 0);
  EXPECT_TRUE(progress["stage"].is_string());
  // Skips ahead to the first progress message after that completion, which shows that the second
  // page has begun. A cancel sent sooner could land between the two pages and would not test a
  // page cut short.
  for (Json m = next(); m["type"] != "volume_page_progress"; m = next()) {
  }
  client.send_text(R"({"type":"cancel_volume","job_id":"v1"})");
  const Json paused = next_of_type("volume_cancelled");
  EXPECT_EQ(paused["completed"], 1);
  EXPECT_EQ(paused["total"], 3);
  EXPECT_TRUE(fs::exists(files() / "v_translation_progress.json"));
  // Work files are numbered from 1 and messages from 0: index 0 is 00001.jpg, index 1 is
  // 00002.jpg.
  EXPECT_TRUE(fs::exists(files() / ".v.pw-volume" / "00001.jpg"));
  EXPECT_FALSE(fs::exists(files() / ".v.pw-volume" / "00002.jpg"));
  EXPECT_FALSE(fs::exists(files() / "v_translated.cbz"));

  client.send_text(R"({"type":"get_volume_status","path":"files/v.cbz"})");
  const Json status = next_of_type("volume_status");
  EXPECT_EQ(status["completed"], 1);
  EXPECT_EQ(status["total"], 3);
  EXPECT_EQ(status["output_exists"], false);
  EXPECT_EQ(status["pages"][0], (Json{{"index", 0}, {"status", "translated"},
                                      {"image", "files/.v.pw-volume/00001.jpg"}}));
  EXPECT_EQ(status["pages"][1]["image"], nullptr);

  // The run goes on at the second page.
  script.delay_ms = 0;
  // A new job id with the same path: what was done is found by the volume, not by the job that did
  // it.
  translate("v2", "files/v.cbz");
  const std::vector<Json> resumed = until("volume_complete", "v2");
  EXPECT_EQ(resumed.front()["type"], "volume_started");
  EXPECT_EQ(resumed.front()["completed"], 1);
  EXPECT_EQ(indexes_of(resumed, "volume_page_complete"), (std::vector<int>{1, 2}));
  const Json& complete = resumed.back();
  EXPECT_EQ(complete["output_path"], "files/v_translated.cbz");
  // Totals cover the whole volume, not this run alone: page 0 from v1 and page 1 from v2 make 2
  // translated, the blank page is 1 unchanged, and 2 + 1 + 0 gives the 3 pages.
  EXPECT_EQ(complete["translated"], 2);
  EXPECT_EQ(complete["unchanged"], 1);
  EXPECT_EQ(complete["failed"], 0);
  // The message just before the outcome is the last page's completion, so this also checks that
  // nothing comes between them.
  EXPECT_EQ(resumed[resumed.size() - 2]["text_blocks"], 0);  // the blank page

  // A CBZ others read: the same order and folders, pages named for what they
  // hold, the blank page as it came, the target language in ComicInfo.xml.
  const fs::path output = files() / "v_translated.cbz";
  EXPECT_EQ(std::system(("unzip -tq '" + output.string() + "' >/dev/null").c_str()), 0);
  // unzip -Z1 prints one name per line in archive order, so the string fixes the order of entries
  // and also the absence of separate folder entries.
  EXPECT_EQ(output_of("unzip -Z1 '" + output.string() + "'"),
            "ComicInfo.xml\nChapter 1/001.jpg\nChapter 1/002.jpg\nChapter 2/001.png\n");
  EXPECT_EQ(output_of("unzip -p '" + output.string() + "' 'Chapter 2/001.png'"),
            read_file(files() / "v-pages" / "Chapter 2" / "001.png"));
  EXPECT_EQ(output_of("unzip -p '" + output.string() + "' 'Chapter 1/001.jpg'"),
            read_file(files() / ".v.pw-volume" / "00001.jpg"));
  EXPECT_NE(output_of("unzip -p '" + output.string() + "' ComicInfo.xml").find("<LanguageISO>en</LanguageISO>"),
            std::string::npos);
}

TEST_F(MangaVolumeTest, APageIsEditedThenTheVolumeRebuiltAsCbzPdfOrFolder) {
  load();
  make_volume("e");
  translate("e1", "files/e.cbz", {{"output_format", "pdf"}});
  EXPECT_EQ(until("volume_complete", "e1").back()["output_path"], "files/e_translated.pdf");
  const fs::path pdf = files() / "e_translated.pdf";
  EXPECT_NE(output_of("pdfinfo '" + pdf.string() + "'").find("Pages:           3"), std::string::npos);
  // The translated pages' JPEGs are in the PDF byte for byte.
  const test::TempDir extracted;
  // pdfimages numbers its files from 000 and with -all writes JPEG data out as it is stored, so
  // page index 1 can be compared as img-001.jpg.
  run_in(extracted.path(), "pdfimages -all '" + pdf.string() + "' img");
  EXPECT_EQ(read_file(extracted.path() / "img-000.jpg"), read_file(files() / ".e.pw-volume" / "00001.jpg"));
  EXPECT_EQ(read_file(extracted.path() / "img-001.jpg"), read_file(files() / ".e.pw-volume" / "00002.jpg"));

  client.send_text(R"({"type":"get_manga_page","volume":"files/e.cbz","index":1})");
  const Json page = next_of_type("manga_page");
  EXPECT_EQ(page["volume"], "files/e.cbz");
  EXPECT_EQ(page["index"], 1);
  // Stops here on an empty list, because the edit below reaches for blocks[0].
  ASSERT_FALSE(page["page"]["blocks"].empty());
  Json blocks = page["page"]["blocks"];
  blocks[0]["translation"] = "EDITED";
  // Read before the request, since rendering writes over the same file.
  const std::string before = read_file(files() / ".e.pw-volume" / "00002.jpg");
  client.send_text(Json({{"type", "render_manga_page"}, {"volume", "files/e.cbz"}, {"index", 1}, {"blocks", blocks}}).dump());
  const Json rendered = next_of_type("manga_page_rendered");
  EXPECT_EQ(rendered["output_path"], "files/.e.pw-volume/00002.jpg");
  EXPECT_EQ(rendered["page"]["blocks"][0]["translation"], "EDITED");
  const std::string after = read_file(files() / ".e.pw-volume" / "00002.jpg");
  EXPECT_NE(after, before);

  // The output there is is written again; other formats on request.
  client.send_text(R"({"type":"rebuild_volume","path":"files/e.cbz"})");
  EXPECT_EQ(next_of_type("volume_rebuilt")["output_path"], "files/e_translated.pdf");
  // The new prefix keeps these images apart from the first extraction, so a stale file cannot pass
  // for the rebuilt page.
  run_in(extracted.path(), "pdfimages -all '" + pdf.string() + "' again");
  EXPECT_EQ(read_file(extracted.path() / "again-001.jpg"), after);
  client.send_text(R"({"type":"rebuild_volume","path":"files/e.cbz","output_format":"folder"})");
  EXPECT_EQ(next_of_type("volume_rebuilt")["output_path"], "files/e_translated");
  EXPECT_EQ(read_file(files() / "e_translated" / "Chapter 1" / "002.jpg"), after);
  EXPECT_TRUE(fs::exists(files() / "e_translated" / "ComicInfo.xml"));

  // The blank page can be given a block of its own and typeset.
  client.send_text(R"({"type":"get_manga_page","volume":"files/e.cbz","index":2})");
  EXPECT_EQ(next_of_type("manga_page")["page"]["blocks"], Json::array());
  // The box stays within the 24 by 24 pixels of the blank page.
  const Json new_block = Json::array({{{"box", {2, 2, 22, 22}}, {"text", "x"}, {"translation", "N"}}});
  client.send_text(Json({{"type", "render_manga_page"}, {"volume", "files/e.cbz"}, {"index", 2}, {"blocks", new_block}}).dump());
  // Takes the very next message instead of waiting for a type, so that an error reply is printed
  // by the check below and not skipped over.
  const Json drawn = next();
  EXPECT_EQ(drawn["output_path"], "files/.e.pw-volume/00003.jpg") << drawn.dump().substr(0, 300);
  client.send_text(R"({"type":"get_volume_status","path":"files/e.cbz"})");
  EXPECT_EQ(next_of_type("volume_status")["pages"][2]["status"], "translated");

  // A negative or non-numeric index is a malformed request, while 9 is well formed but past the
  // last index, 2, and so is not found. All of them are answered with manga_page_error, whichever
  // request was sent.
  const std::pair<Json, const char*> refused[] = {
      {{{"type", "get_manga_page"}, {"volume", "files/e.cbz"}, {"index", -1}}, "bad_request"},
      {{{"type", "get_manga_page"}, {"volume", "files/e.cbz"}, {"index", "1"}}, "bad_request"},
      {{{"type", "get_manga_page"}, {"volume", "files/none.cbz"}, {"index", 0}}, "not_found"},
      {{{"type", "render_manga_page"}, {"volume", "files/e.cbz"}, {"index", 9}}, "not_found"},
      {{{"type", "retranslate_block"}, {"volume", "files/../x.cbz"}, {"page_index", 0}, {"index", 0}}, "path_outside"},
  };
  for (const auto& [request, code] : refused) {
    client.send_text(request.dump());
    const Json reply = next_of_type("manga_page_error");
    EXPECT_EQ(reply["code"], code) << request.dump() << " " << reply.dump();
  }
}

TEST_F(MangaVolumeTest, VolumesQueueInOrderAndAreRefusedWithAReason) {
  make_volume("a");
  make_volume("b");
  // Sent before load() on purpose, to get the not_loaded refusal; the same archive is accepted
  // afterwards.
  translate("early", "files/a.cbz");
  EXPECT_EQ(next_of_type("volume_error")["code"], "not_loaded");
  load();

  // Keeps a1 running long enough for b1 to be queued, listed and cancelled behind it.
  script.delay_ms = 100;
  translate("a1", "files/a.cbz");
  translate("b1", "files/b.cbz");
  const Json queued = next_of_type("volume_queued");
  EXPECT_EQ(queued["job_id"], "b1");
  EXPECT_EQ(queued["position"], 1);
  client.send_text(R"({"type":"list_jobs"})");
  const Json jobs = next_of_type("jobs_list")["jobs"];
  std::set<std::string> listed;
  // dump() keeps the JSON quotes, hence b1:"queued" in the check. Only b1 is looked for, since the
  // stage of the running a1 depends on timing.
  for (const Json& job : jobs)
    if (job["kind"] == "manga_volume") listed.insert(job["key"].get<std::string>() + ":" + job["stage"].dump());
  EXPECT_TRUE(listed.contains(R"(b1:"queued")")) << jobs.dump();
  client.send_text(R"({"type":"cancel_volume","job_id":"b1"})");
  EXPECT_EQ(next_of_type("volume_cancelled")["job_id"], "b1");
  // Cancelling the waiting job must leave the running one alone: a1 still finishes with both of
  // its text pages.
  EXPECT_EQ(until("volume_complete", "a1").back()["translated"], 2);
  EXPECT_FALSE(fs::exists(files() / "b_translation_progress.json"));

  // Refused whole, and nothing written: the encrypted archive's refusal
  // comes from the run.
  script.delay_ms = 0;
  run_in(files() / "a-pages", "zip -q -P secret ../locked.cbz 'Chapter 1/001.png'");
  translate("l1", "files/locked.cbz");
  const Json locked = until("volume_error", "l1").back();
  EXPECT_EQ(locked["error"], "The archive is encrypted");
  EXPECT_FALSE(fs::exists(files() / "locked_translation_progress.json"));
  EXPECT_FALSE(fs::exists(files() / "locked_translated.cbz"));

  // The file has to exist, so that the refusal below is about its type and not about a missing
  // path.
  write_file(files() / "notes.txt", "text");
  // The last case relies on the steps above: b1 was cancelled before it started, so b.cbz has no
  // translated pages to rebuild from.
  const std::pair<Json, const char*> refused[] = {
      {{{"type", "translate_volume"}, {"path", "files/a.cbz"}}, "bad_request"},
      {{{"type", "translate_volume"}, {"job_id", "x"}, {"path", "files/a.cbz"}, {"output_format", "epub"}}, "bad_request"},
      {{{"type", "translate_volume"}, {"job_id", "x"}, {"path", "files/notes.txt"}}, "unsupported_type"},
      {{{"type", "translate_volume"}, {"job_id", "x"}, {"path", "files/../../a.cbz"}}, "path_outside"},
      {{{"type", "cancel_volume"}, {"job_id", "nobody"}}, "unknown_job"},
      {{{"type", "rebuild_volume"}, {"path", "files/b.cbz"}}, "not_found"},
  };
  for (const auto& [request, code] : refused) {
    client.send_text(request.dump());
    const Json reply = next_of_type("volume_error");
    EXPECT_EQ(reply["code"], code) << request.dump() << " " << reply.dump();
  }
}

TEST_F(MangaVolumeTest, ACutArchiveTranslatesThePagesBeforeTheDamage) {
  load();
  const fs::path pages = files() / "cut-pages";
  write_page(pages / "1.png");
  write_page(pages / "2.png");
  // -0 stores the pages uncompressed, so the bytes of 2.png can be found as they are inside the
  // archive.
  run_in(pages, "zip -q -0 ../whole.cbz 1.png 2.png");
  const std::string whole = read_file(files() / "whole.cbz");
  const std::string second = read_file(pages / "2.png");
  // Both pages may begin with the same bytes, so the search runs from the end to hit the second
  // page and not the first.
  const std::size_t at = whole.rfind(second.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  // Keeps 1.png whole and 100 bytes of 2.png. The zip's central directory, which sits at the end,
  // is cut off too, so the pages have to be found without it.
  write_file(files() / "cut.cbz", whole.substr(0, at + 100));
  translate("c1", "files/cut.cbz");
  const std::vector<Json> run = until("volume_complete", "c1");
  // The damaged page is reported by itself and the volume still completes; its output holds the
  // good page alone.
  EXPECT_EQ(indexes_of(run, "volume_page_complete"), (std::vector<int>{0}));
  ASSERT_EQ(indexes_of(run, "volume_page_error"), (std::vector<int>{1}));
  for (const Json& m : run)
    if (m["type"] == "volume_page_error") {
      EXPECT_EQ(m["name"], "2.png");
    }
  EXPECT_EQ(run.back()["failed"], 1);
  EXPECT_EQ(output_of("unzip -Z1 '" + (files() / "cut_translated.cbz").string() + "'"), "1.jpg\n");
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

TEST_F(MangaVolumeTest, AVolumesScriptComesBackIntoItsPagesAndItsOutput) {
  load();
  make_volume("s");
  translate("s1", "files/s.cbz");
  EXPECT_EQ(until("volume_complete", "s1").back()["output_path"], "files/s_translated.cbz");
  client.send_text(R"({"type":"export_script","path":"files/s.cbz","format":"txt"})");
  const Json exported = next_of_type("script_exported");
  EXPECT_EQ(exported["script_path"], "files/s_script.txt") << exported;

  // The first block of the second page, corrected in the text.
  std::string script = read_file(files() / "s_script.txt");
  // A block's heading names the source page, .png and not the translated .jpg, and counts blocks
  // from 1: #1 is blocks[0].
  std::size_t at = script.find("\n=== Chapter 1/002.png #1 [");
  ASSERT_NE(at, std::string::npos) << script;
  // The match begins with a newline, so the search starts one past it to find the end of the
  // heading; the added 1 lands on the next line. The loop then steps over the lines that start
  // with ">", leaving `at` on the first line of the translation.
  at = script.find('\n', at + 1) + 1;
  while (script.compare(at, 1, ">") == 0) at = script.find('\n', at) + 1;
  // Replaces everything from there to the next blank line, so a translation of several lines goes
  // as a whole while the rest of the script stays as exported.
  script = script.substr(0, at) + "Corrected" + script.substr(script.find("\n\n", at));
  write_file(files() / "s_script.txt", script);
  // Taken before the import, so the later time at the end shows that the import itself wrote the
  // CBZ again, without a rebuild_volume request.
  const auto written = fs::last_write_time(files() / "s_translated.cbz");

  client.send_text(
      R"({"type":"import_script","path":"files/s.cbz","script_path":"files/s_script.txt"})");
  const Json imported = next_of_type("script_imported");
  // The script also carries the first page's blocks, unedited; a count of 1 shows that only
  // changed blocks are applied and only their page is drawn again.
  EXPECT_EQ(imported["applied"], 1) << imported;
  EXPECT_EQ(imported["pages_rendered"], 1);
  // Reads the stored page document from disk, index 1 being the second page, to show that the
  // correction was saved and not only drawn.
  const std::optional<Json> page =
      parse_message(read_file(volume_page_document_file(files() / "s.cbz", 1)));
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["blocks"][0]["translation"], "Corrected");
  EXPECT_GT(fs::last_write_time(files() / "s_translated.cbz"), written);
}

}  // namespace
}  // namespace pw
