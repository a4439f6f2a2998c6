#include "documents/epub_writer.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "documents/epub_fixture.hpp"
#include "documents/epub_reader.hpp"
#include "documents/epub_text.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using Segments = std::vector<std::string>;

std::string page(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en"><head><title>t</title></head><body>)" +
         body + "</body></html>";
}

// The body of a rewritten page.
std::string body_of(const std::string& xhtml) {
  const auto start = xhtml.find("<body>") + 6;
  return xhtml.substr(start, xhtml.find("</body>") - start);
}

Segments translations_of(const Segments& segments) {
  Segments translations;
  for (const std::string& segment : segments) translations.push_back("FR " + segment);
  return translations;
}

TEST(EpubWriter, SegmentTextIsReplacedAndMarkupKeptWhereItCanBe) {
  const struct {
    const char* body;
    bool bilingual;
    const char* expected;
  } cases[] = {
      {"<p>Hello</p>", false, "<p>FR Hello</p>"},
      // Inline markup spread over the text is flattened into it.
      {"<p>Hello <em>big</em> world</p>", false, "<p>FR Hellobigworld</p>"},
      // All the text inside one inline element: the translation goes there.
      {"<h1 id=\"t\"><a href=\"#x\">Title</a></h1>", false,
       "<h1 id=\"t\"><a href=\"#x\">FR Title</a></h1>"},
      // Elements without text stay; ids of removed ones stay as link targets.
      {"<p><img src=\"a.png\" alt=\"\"/>Text <span id=\"n1\">note</span><br/>end</p>", false,
       "<p><img src=\"a.png\" alt=\"\"/><span id=\"n1\"/>FR Textnoteend</p>"},
      {"<p lang=\"en\">Hi</p>", false, "<p lang=\"fr\">FR Hi</p>"},
      // Bilingual: the original stays, its copy without ids follows it.
      {"<p id=\"a\" class=\"x\">Hi <a id=\"b\" href=\"#c\">there</a></p>", true,
       "<p id=\"a\" class=\"x\">Hi <a id=\"b\" href=\"#c\">there</a></p>"
       "<p class=\"x pw-translation\">FR Hithere</p>"},
      {"<nav><h1>Contents</h1><ol><li>x</li></ol></nav>", true,
       "<nav><h1>FR Contents</h1><ol><li>x</li></ol></nav>"},
      {"<div><h2>One</h2>\n<p>Two &amp; three</p></div>", true,
       "<div><h2>One</h2><h2 class=\"pw-translation\">FR One</h2>\n"
       "<p>Two &amp; three</p><p class=\"pw-translation\">FR Two &amp; three</p></div>"},
      // A block inside a paragraph ends it for the extraction, which reads
      // HTML: the paragraph before the block is empty and no segment, the
      // block's own paragraphs are (a revision history as some generators
      // write it).
      {"<h1>History</h1><p>\n<div><table><tr><td>1.0</td></tr></table><p>Kept</p></div></p>", false,
       "<h1>FR History</h1><p>\n<div><table><tr><td>1.0</td></tr></table><p>FR Kept</p></div></p>"},
  };
  for (const auto& c : cases) {
    const std::string xhtml = page(c.body);
    const Segments segments = extract_paragraphs_from_html(xhtml);
    const auto rewritten =
        translate_content_document(xhtml, segments, translations_of(segments),
                                   {.bilingual = c.bilingual, .language = "fr"}, false);
    ASSERT_TRUE(rewritten) << c.body;
    EXPECT_EQ(body_of(*rewritten), c.expected) << c.body;
    EXPECT_NE(rewritten->find("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"fr\">"),
              std::string::npos)
        << *rewritten;
  }
}

TEST(EpubWriter, DocumentsThatCannotBeRewrittenFaithfullyAreRefused) {
  const struct {
    std::string xhtml;
    Segments segments;
  } cases[] = {
      {page("<p>a&nbsp;b</p>"), {"a\u00a0b"}},    // an entity XML does not define
      {page("<p>a</p><p>b"), {"a", "b"}},         // not well-formed
      {page("<p>a</p>"), {"b"}},                  // other segments than the document's
      {page("<h1>a<p>b</p></h1>"), {"ab", "b"}},  // a segment inside another
      // The extraction's paragraph ends at the block, the XML element later.
      {page("<p>a<div>b</div></p>"), {"a"}},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(translate_content_document(c.xhtml, c.segments, translations_of(c.segments),
                                            {.language = "fr"}, false))
        << c.xhtml;
}

std::string entry(const fs::path& book, const std::string& name) {
  int error = 0;
  zip_t* archive = zip_open(book.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr);
  std::string content;
  if (zip_file_t* file = zip_fopen(archive, name.c_str(), 0)) {
    char buffer[4096];
    for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;)
      content.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(file);
  }
  zip_discard(archive);
  return content;
}

// Chapters with inline markup, links between them and into a paragraph.
const Segments kChapters = {
    R"(<h1 id="one">Chapter One</h1>
<p>Plain <em>emphasis</em> and a <a href="ch2.xhtml#target">link</a>.</p>
<p><a id="back"></a>Anchor at the start.</p>)",
    R"(<div id="s2"><h2><a id="target" href="ch1.xhtml#back">Linked heading</a></h2>
<p class="note" id="p2">Second <span id="inner">chapter</span> text.</p>
<p>Link to <a href="ch2.xhtml#inner">the inner span</a>.</p></div>)"};

TEST(EpubWriter, BooksAreCopiedWithTheirTextTranslated) {
  test::TempDir dir;
  const fs::path book = dir.path() / "book.epub";
  test::write_standard_epub(book, kChapters, true);
  const Segments segments = extract_paragraphs_from_epub(book);
  Segments translations = translations_of(segments);
  translations[1] = "Tom & <Jerry>";  // text that must be escaped

  const fs::path translated = dir.path() / "book_translation.epub";
  write_translated_epub(book, translated, segments, translations, {.language = "fr"});
  EXPECT_EQ(extract_paragraphs_from_epub(translated), translations);

  const fs::path bilingual = dir.path() / "book_bilingual.epub";
  write_translated_epub(book, bilingual, segments, translations,
                        {.bilingual = true, .language = "fr"});
  // The navigation document's heading (the last segment) translates in place.
  Segments interleaved;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i + 1 < segments.size()) interleaved.push_back(segments[i]);
    interleaved.push_back(translations[i]);
  }
  ASSERT_EQ(segments.back(), "Contents");
  EXPECT_EQ(extract_paragraphs_from_epub(bilingual), interleaved);
  // Read back, the bilingual book gives its translations; a translated book,
  // or a bilingual one of another book, gives none.
  EXPECT_EQ(translations_in_bilingual(segments, interleaved), translations);
  EXPECT_EQ(translations_in_bilingual(segments, translations), std::nullopt);
  EXPECT_EQ(translations_in_bilingual(Segments(segments.begin() + 1, segments.end()), interleaved),
            std::nullopt);

  for (const fs::path& output : {translated, bilingual}) {
    int error = 0;
    zip_t* archive = zip_open(output.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    zip_stat_t first;
    ASSERT_EQ(zip_stat_index(archive, 0, 0, &first), 0);
    EXPECT_STREQ(first.name, "mimetype");
    EXPECT_EQ(first.comp_method, ZIP_CM_STORE);
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    zip_discard(archive);
    archive = zip_open(book.c_str(), ZIP_RDONLY, &error);
    EXPECT_EQ(entries, zip_get_num_entries(archive, 0));  // nothing lost, nothing added
    zip_discard(archive);
    for (const char* untouched : {"EPUB/style.css", "META-INF/container.xml"})
      EXPECT_EQ(entry(output, untouched), entry(book, untouched)) << untouched;
    const std::string opf = entry(output, "EPUB/content.opf");
    EXPECT_NE(opf.find("<dc:language>fr</dc:language>"), std::string::npos) << opf;
    EXPECT_NE(opf.find("xml:lang=\"fr\""), std::string::npos) << opf;
    EXPECT_NE(opf.find(output == translated ? "<dc:title>A Small Book (translation)</dc:title>"
                                            : "<dc:title>A Small Book (bilingual)</dc:title>"),
              std::string::npos)
        << opf;
    EXPECT_NE(entry(output, "EPUB/ch1.xhtml").find("xml:lang=\"fr\" lang=\"fr\""),
              std::string::npos);
  }
}

TEST(EpubWriter, ABookThatChangedSinceItsSegmentsWereTakenIsRefused) {
  test::TempDir dir;
  const fs::path book = dir.path() / "book.epub";
  test::write_standard_epub(book, kChapters, false);
  Segments segments = extract_paragraphs_from_epub(book);
  const fs::path output = dir.path() / "out.epub";
  for (Segments stored : {Segments(segments.begin(), segments.end() - 1), [&] {
                            Segments changed = segments;
                            changed[2] = "Something else";
                            return changed;
                          }()}) {
    EXPECT_THROW(write_translated_epub(book, output, stored, stored, {.language = "fr"}),
                 EpubError);
    EXPECT_FALSE(fs::exists(output));
  }
}

// Run through java: the command is the jar itself, which needs the kernel's
// jar handler, absent in containers.
constexpr const char* kEpubcheck = "/usr/share/java/epubcheck.jar";

// epubcheck's report on a book; empty when it finds no error.
std::string epubcheck_errors(const fs::path& book) {
  const fs::path report = book.string() + ".report";
  const std::string command = std::string("java -jar ") + kEpubcheck + " '" + book.string() +
                              "' > '" + report.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  if (status == 0) return "";
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  return "status " + std::to_string(status) + ":\n" + text.str();
}

TEST(EpubWriter, TranslatedAndBilingualBooksPassEpubcheck) {
  ASSERT_TRUE(fs::exists(kEpubcheck)) << "scripts/setup installs epubcheck";
  test::TempDir dir;
  for (bool epub3 : {false, true}) {
    const fs::path book = dir.path() / (epub3 ? "three.epub" : "two.epub");
    test::write_standard_epub(book, kChapters, epub3);
    ASSERT_EQ(epubcheck_errors(book), "") << "the source book itself";
    const Segments segments = extract_paragraphs_from_epub(book);
    for (bool bilingual : {false, true}) {
      const fs::path output =
          dir.path() / ((epub3 ? "three_" : "two_") + std::string(bilingual ? "b" : "t") + ".epub");
      write_translated_epub(book, output, segments, translations_of(segments),
                            {.bilingual = bilingual, .language = "fr"});
      EXPECT_EQ(epubcheck_errors(output), "") << output;
    }
  }
}

}  // namespace
}  // namespace pw
