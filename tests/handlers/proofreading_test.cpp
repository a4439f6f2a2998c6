/*
 * Checks that corrections made outside the program find their way back into translated manga pages
 * and books, either through an exported script that is edited and imported again or through a
 * replacement across the whole work. Requests go through the test client, while the results are
 * read back from page documents, output files and progress files, so a reply that claims success
 * without storing anything fails. Folder tests load and translate pages first, because there is
 * nothing to correct before that. Steps within a test build on each other: a script exported early
 * is imported again after the pages have changed.
 */
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "documents/epub_fixture.hpp"
#include "documents/epub_progress.hpp"
#include "handlers/manga_fixture.hpp"
#include "handlers/page_documents.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

using namespace manga_test;
using test::write_file;

class ProofreadingTest : public MangaModuleTest {
 protected:
  // Sends one request and waits for the reply type that belongs to it. Whatever is neither an
  // export nor an import is awaited as translations_replaced, so a further request type needs its
  // own branch here. Refusals are expected under the same reply type as successes, with code and
  // error set, which lets the refusal tests use this method too. The request must hold a "type",
  // since a const Json cannot create a missing key on access.
  Json ask(const Json& request) {
    client.send_text(request.dump());
    const std::string type = request["type"] == "export_script"   ? "script_exported"
                             : request["type"] == "import_script" ? "script_imported"
                                                                  : "translations_replaced";
    return next_of_type(type);
  }
  // Translates the pages of files/<folder> in place.
  void translate_folder(const std::string& folder) {
    // The folder name doubles as the job id. Waiting for the completion message matters, because
    // callers read the page documents straight afterwards.
    client.send_text(Json({{"type", "translate_manga_folder"},
                           {"job_id", folder},
                           {"folder_path", "files/" + folder}})
                         .dump());
    next_of_type("manga_folder_complete");
  }
  // Takes the page image's path below files(), such as "ch/1.png", and reads the document again on
  // each call. A test that needs the old text after an import has to copy it beforehand.
  PageDocument document(const std::string& page) {
    return read_page_document(files() / page);
  }
  // The script with the translation of the block under `header` ("=== 2.png #2")
  // replaced by one line.
  std::string edited_txt(const std::string& script, const std::string& header,
                         const std::string& line) {
    // The leading newline ties the header to the start of a line, so a header on the script's very
    // first line would not be found. The " [" closes the number, which keeps "#1" from matching
    // "#10 [".
    std::size_t at = script.find("\n" + header + " [");
    // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded and
    // the script goes back unedited.
    EXPECT_NE(at, std::string::npos) << header;
    if (at == std::string::npos) return script;
    // The +1 steps over the newline the search matched; the next newline ends the header line,
    // leaving `at` on the line below. The loop then passes the source lines, which start with ">",
    // and stops where the translation begins.
    at = script.find('\n', at + 1) + 1;
    while (script.compare(at, 1, ">") == 0) at = script.find('\n', at) + 1;
    // The translation ends at the blank line that closes its block, and the copy resumes there: ">
    // a\nT(a)\n\n===" with "Fixed" becomes "> a\nFixed\n\n===". A blank line has to follow the
    // block, or substr would throw.
    const std::size_t end = script.find("\n\n", at);
    return script.substr(0, at) + line + script.substr(end);
  }
  // Changes the first occurrence and leaves later ones alone, so callers include the quotes or
  // commas around a text to hit the whole field.
  std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
};

TEST_F(ProofreadingTest, AFolderScriptGoesOutAndItsCorrectionsComeBackOnThePages) {
  load();
  for (const char* name : {"1.png", "2.png"}) write_page(files() / "ch" / name);
  translate_folder("ch");
  // Scripts number blocks from 1 and the vector counts from 0: blocks.at(0) is "#1" on its page,
  // blocks.at(1) is "#2".
  const std::string first = document("ch/1.png").blocks.at(0).translation;
  const std::string second = document("ch/2.png").blocks.at(1).translation;
  ASSERT_FALSE(first.empty());

  // The three scripts stay on disk after the loop. The text one is edited below, and the JSON one
  // later serves as the outdated script.
  for (const char* format : {"txt", "csv", "json"}) {
    const Json exported = ask({{"type", "export_script"}, {"path", "files/ch"}, {"format", format}});
    EXPECT_EQ(exported["script_path"], std::string("files/ch_script.") + format) << exported;
    // Both pages come from the same fixture call and hold equally many blocks: four each, given
    // the 8 blocks named in the refusal at the end of this test.
    EXPECT_EQ(exported["blocks"], 2 * document("ch/1.png").blocks.size());
    // Imported as it is, nothing changes.
    const Json same = ask({{"type", "import_script"},
                           {"path", "files/ch"},
                           {"script_path", exported["script_path"]}});
    EXPECT_EQ(same["applied"], 0) << same;
    EXPECT_EQ(same["unchanged"], exported["blocks"]);
    EXPECT_EQ(same["conflicts"], Json::array());
  }

  // Two lines changed in the text file, as a proofreader would.
  const std::string untouched = document("ch/2.png").blocks[0].translation;
  const fs::path script = files() / "ch_script.txt";
  // The inner call edits the first page's block and the outer one works on its result, so a single
  // write carries both changes. They sit on different pages, hence two pages to render.
  write_file(script, edited_txt(edited_txt(read_file(script), "=== 1.png #1", "Fixed one"),
                                "=== 2.png #2", "Fixed two"));
  const auto before = fs::last_write_time(files() / "ch" / "1_translated.png");
  const Json dry = ask({{"type", "import_script"},
                        {"path", "files/ch"},
                        {"script_path", "files/ch_script.txt"},
                        {"dry_run", true}});
  // A dry run gives the same counts as the real import that follows, but the stored translation
  // must still be the old one.
  EXPECT_EQ(dry["applied"], 2) << dry;
  EXPECT_EQ(dry["pages_rendered"], 2);
  EXPECT_EQ(document("ch/1.png").blocks[0].translation, first);
  const Json applied = ask(
      {{"type", "import_script"}, {"path", "files/ch"}, {"script_path", "files/ch_script.txt"}});
  EXPECT_EQ(applied["applied"], 2) << applied;
  EXPECT_EQ(applied["pages_rendered"], 2);
  EXPECT_EQ(document("ch/1.png").blocks[0].translation, "Fixed one");
  EXPECT_EQ(document("ch/2.png").blocks[1].translation, "Fixed two");
  EXPECT_EQ(document("ch/2.png").blocks[0].translation, untouched);
  // A later write time shows that the page image was typeset again, not just its document updated.
  EXPECT_GT(fs::last_write_time(files() / "ch" / "1_translated.png"), before);

  // The JSON exported before the import is now behind: its own edit of a
  // block changed since, and its old text of the other, are conflicts,
  // applied only when forced.
  const fs::path json_file = files() / "ch_script.json";
  Json stale = Json::parse(read_file(json_file));
  stale["blocks"][0]["translation"] = "Third try";
  write_file(json_file, stale.dump());
  Json conflicted = ask(
      {{"type", "import_script"}, {"path", "files/ch"}, {"script_path", "files/ch_script.json"}});
  EXPECT_EQ(conflicted["applied"], 0) << conflicted;
  // ASSERT stops the test here if the size is wrong, because the next lines index into the list.
  ASSERT_EQ(conflicted["conflicts"].size(), 2u);
  EXPECT_EQ(conflicted["conflicts"][0]["address"], "1.png #1");
  EXPECT_EQ(conflicted["conflicts"][1]["address"], "2.png #2");
  EXPECT_EQ(document("ch/1.png").blocks[0].translation, "Fixed one");
  conflicted = ask({{"type", "import_script"},
                    {"path", "files/ch"},
                    {"script_path", "files/ch_script.json"},
                    {"force", true}});
  EXPECT_EQ(conflicted["applied"], 2);
  EXPECT_EQ(document("ch/1.png").blocks[0].translation, "Third try");
  // Force also writes back a text that was not edited in the JSON: "Fixed two" gives way to the
  // translation of the first run.
  EXPECT_EQ(document("ch/2.png").blocks[1].translation, second);

  // A script of another folder matches nothing here.
  write_page(files() / "other" / "a.png");
  translate_folder("other");
  const Json refused = ask(
      {{"type", "import_script"}, {"path", "files/other"}, {"script_path", "files/ch_script.txt"}});
  // The script addresses 1.png and 2.png, while this folder holds a.png. An import that matches no
  // block at all is refused instead of being answered with zero applied.
  EXPECT_EQ(refused["code"], "bad_request") << refused;
  EXPECT_TRUE(refused["error"].get<std::string>().starts_with("None of the script's 8 blocks"))
      << refused;
}

TEST_F(ProofreadingTest, ReplacingAcrossAFolderPreviewsThenTypesetsThePagesChanged) {
  load();
  for (const char* name : {"1.png", "2.png"}) write_page(files() / "ch" / name);
  translate_folder("ch");
  const std::size_t blocks = document("ch/1.png").blocks.size();
  // The scripted engine writes T(...) around every text.
  const Json preview = ask({{"type", "replace_in_translations"},
                            {"path", "files/ch"},
                            {"find", "t("},
                            {"replace", "X("},
                            {"dry_run", true}});
  // Case is ignored unless match_case is set, so "t(" finds the "T(" that opens each translation:
  // one match per block, over two pages.
  EXPECT_EQ(preview["matches"], 2 * blocks) << preview;
  EXPECT_EQ(preview["pages"], 2);
  // The preview shows the text as it stands on the page, with its capital T, not the search text
  // as typed.
  EXPECT_EQ(preview["preview"][0]["match"], "T(");
  EXPECT_EQ(ask({{"type", "replace_in_translations"},
                 {"path", "files/ch"},
                 {"find", "t("},
                 {"replace", "X("},
                 {"match_case", true},
                 {"dry_run", true}})["matches"],
            0);
  const Json done = ask(
      {{"type", "replace_in_translations"}, {"path", "files/ch"}, {"find", "T("}, {"replace", "X("}});
  // The count equals that of the preview, which shows that the dry run left each "T(" in place to
  // be found.
  EXPECT_EQ(done["blocks"], 2 * blocks) << done;
  EXPECT_EQ(done["pages_rendered"], 2);
  EXPECT_TRUE(document("ch/2.png").blocks[0].translation.starts_with("X(")) << document("ch/2.png").blocks[0].translation;
}

TEST_F(ProofreadingTest, ABooksCorrectionsRewriteItsOutputsOrItsProgress) {
  // Nothing is loaded or typeset for a book. Its three paragraphs pair up with the three texts of
  // the translation file, which blank lines separate, and that gives three blocks.
  test::write_numbered_epub(files() / "b" / "book.epub", 3);
  write_file(files() / "b" / "book_translation.txt", "Un.\n\nDeux.\n\nTrois.");
  const Json exported =
      ask({{"type", "export_script"}, {"path", "files/b/book.epub"}, {"format", "json"}});
  EXPECT_EQ(exported["script_path"], "files/b/book_script.json");
  EXPECT_EQ(exported["blocks"], 3);
  const fs::path script = files() / "b" / "book_script.json";
  // The quotes belong to the search, so the complete JSON string is replaced and the file stays
  // valid JSON.
  write_file(script, replaced(read_file(script), "\"Deux.\"", "\"Deux !\""));
  Json imported = ask({{"type", "import_script"},
                       {"path", "files/b/book.epub"},
                       {"script_path", "files/b/book_script.json"}});
  EXPECT_EQ(imported["applied"], 1) << imported;
  EXPECT_EQ(imported["unchanged"], 2);
  EXPECT_EQ(read_file(files() / "b" / "book_translation.txt"), "Un.\n\nDeux !\n\nTrois.");

  // A book paused half way keeps its corrections in its progress file.
  test::write_numbered_epub(files() / "p" / "book.epub", 3);
  // Three sources with two translations describe a book stopped before its third paragraph. This
  // folder has no book_translation.txt, so the exported texts have to come from the progress file.
  EpubProgressWriter(epub_progress_path(files() / "p" / "book.epub"),
                     {"Paragraph 1.", "Paragraph 2.", "Paragraph 3."}, {"One.", "Two."})
      .start();
  ask({{"type", "export_script"}, {"path", "files/p/book.epub"}, {"format", "csv"}});
  const fs::path csv = files() / "p" / "book_script.csv";
  write_file(csv, replaced(read_file(csv), ",One.,", ",First.,"));
  imported = ask({{"type", "import_script"},
                  {"path", "files/p/book.epub"},
                  {"script_path", "files/p/book_script.csv"}});
  EXPECT_EQ(imported["applied"], 1) << imported;
  const auto state =
      resume_state_of(*read_epub_progress(epub_progress_path(files() / "p" / "book.epub")));
  ASSERT_TRUE(state);
  // Still two entries: the correction takes the place of "One.", and the third paragraph remains
  // to be translated on resuming.
  EXPECT_EQ(state->translated, (std::vector<std::string>{"First.", "Two."}));

  // A replace over the book, whole words only.
  const Json replaced_words = ask({{"type", "replace_in_translations"},
                                   {"path", "files/b/book.epub"},
                                   {"find", "un"},
                                   {"replace", "Uno"},
                                   {"whole_word", true}});
  // "un" matches "Un" whatever its case, and the full stop ends the word without being part of it,
  // so "Un." becomes "Uno.".
  EXPECT_EQ(replaced_words["matches"], 1) << replaced_words;
  EXPECT_EQ(read_file(files() / "b" / "book_translation.txt"), "Uno.\n\nDeux !\n\nTrois.");
}

TEST_F(ProofreadingTest, BadRequestsAreRefusedAndChangeNothing) {
  test::write_numbered_epub(files() / "b" / "book.epub", 2);
  write_file(files() / "b" / "book_translation.txt", "Un.\n\nDeux.");
  write_file(files() / "b" / "bad.csv", "page,number\r\n");
  write_file(files() / "b" / "bad.txt", "=== #1 [x]\n> a\nfine\n> late source\n");
  write_file(files() / "b" / "script.doc", "?");
  // `error` holds just the beginning of the expected message; whatever follows it is not compared.
  const struct {
    Json request;
    const char* code;
    const char* error;
  } cases[] = {
      {{{"type", "export_script"}, {"path", "files/b/book.epub"}, {"format", "pdf"}},
       "bad_request",
       "Invalid 'format': expected \"txt\", \"json\" or \"csv\""},
      {{{"type", "export_script"}, {"path", "../x"}}, "path_outside", "The path lies outside"},
      {{{"type", "export_script"}, {"path", "files/b/none.epub"}}, "not_found", "Not found"},
      {{{"type", "import_script"}, {"path", "files/b/book.epub"}, {"script_path", "files/b/bad.csv"}},
       "bad_request",
       "The CSV's columns are page, number"},
      {{{"type", "import_script"}, {"path", "files/b/book.epub"}, {"script_path", "files/b/bad.txt"}},
       "bad_request",
       "Line 4: a line starting with \">\""},
      {{{"type", "import_script"}, {"path", "files/b/book.epub"}, {"script_path", "files/b/script.doc"}},
       "unsupported_type",
       "A script is a .txt, .json or .csv file"},
      {{{"type", "import_script"}, {"path", "files/b/book.epub"}}, "bad_request",
       "No script_path provided"},
      {{{"type", "replace_in_translations"}, {"path", "files/b/book.epub"}, {"find", ""}},
       "bad_request",
       "Nothing to find"},
  };
  for (const auto& c : cases) {
    const Json reply = ask(c.request);
    EXPECT_EQ(reply["code"], c.code) << reply;
    // value() supplies an empty string when a reply has no error, which fails the prefix check
    // instead of throwing.
    EXPECT_TRUE(reply.value("error", "").starts_with(c.error)) << reply;
  }
  EXPECT_EQ(read_file(files() / "b" / "book_translation.txt"), "Un.\n\nDeux.");
}

}  // namespace
}  // namespace pw
