/*
 * Checks which text is taken from XHTML and from whole EPUB archives, and how unreadable books
 * fail. The book tests build an archive with the fixture in a temporary directory and then extract
 * from it, so the zip, container, manifest and chapter steps run together. The last two tests call
 * helpers directly, one measuring tag depth and one resolving hrefs. Table rows stream their input
 * on failure to tell which case broke.
 */
#include "documents/epub_text.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "documents/epub_fixture.hpp"
#include "documents/epub_reader.hpp"
#include "documents/markup_depth.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

using Segments = std::vector<std::string>;

// Each run of text is trimmed and the runs are joined with nothing between, so "Hello " and
// "world" give "Helloworld", while spaces inside a run stay, as in "a & b". A paragraph holding
// just blanks gives no segment, and U+3000 is trimmed like a space.
TEST(EpubText, ParagraphAndHeadingTextFollowsHtmlParsing) {
  const struct {
    const char* html;
    Segments expected;
  } cases[] = {
      {"<p>Hello <em>world</em></p>", {"Helloworld"}},
      {"<h1> Title <span>One</span>\n</h1><p>  </p><div><p>a &amp; b</p></div>",
       {"TitleOne", "a & b"}},
      // A p inside a heading is nested; a heading inside a p closes the p.
      {"<h2>Outer<p>inner</p></h2>", {"Outerinner", "inner"}},
      {"<p>a<h3>b</h3>c</p>", {"a", "b"}},
      {"<h4>x</h4><h5>y</h5><h6>z</h6><li>not a segment</li>", {"x", "y", "z"}},
      {"<p>\u3000\u300c\u3053\u3093\u306b\u3061\u306f\u300d<!-- note --></p>",
       {"\u300c\u3053\u3093\u306b\u3061\u306f\u300d"}},
      {"<div><img src='cover.png'/></div>", {}},
      {"<p>broken \xff byte", {"broken \xef\xbf\xbd byte"}},
      // The parser turns an overflowing character reference into a stray byte.
      {"<p>x&#x62cccccccccccccccccccc;y</p>", {"x\xef\xbf\xbdy"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_paragraphs_from_html(c.html), c.expected) << c.html;
}

// The fixture's spine lists the chapters in reverse, so following it would put "Second" before
// "ChapterOne".
TEST(EpubText, BooksAreReadInManifestOrder) {
  test::TempDir dir;
  test::write_epub(dir.path() / "two.epub",
                   {"<h1>Chapter <i>One</i></h1><p>Hello <em>world</em></p>", "<p>Second</p>"});
  EXPECT_EQ(extract_paragraphs_from_epub(dir.path() / "two.epub"),
            (Segments{"ChapterOne", "Helloworld", "Second"}));

  // EPUB 3: the nav document is a content document too.
  test::write_epub(dir.path() / "three.epub", {"<p>Body</p>"}, {.epub3 = true});
  EXPECT_EQ(extract_paragraphs_from_epub(dir.path() / "three.epub"),
            (Segments{"Contents", "Body"}));

  // With the package document at the root there is no folder to put before the hrefs.
  test::write_epub(dir.path() / "root.epub", {"<p>At the root</p>"}, {.package_dir = ""});
  EXPECT_EQ(extract_paragraphs_from_epub(dir.path() / "root.epub"), Segments{"At the root"});

  test::write_epub(dir.path() / "deep.epub", {"<p>Deep</p>"}, {.package_dir = "a/b"});
  EXPECT_EQ(extract_paragraphs_from_epub(dir.path() / "deep.epub"), Segments{"Deep"});

  // A book without text gives an empty list, not an error.
  test::write_epub(dir.path() / "images.epub", {"<div><img src='../images/cover.png'/></div>"});
  EXPECT_EQ(extract_paragraphs_from_epub(dir.path() / "images.epub"), Segments{});
}

TEST(EpubText, BrokenBooksFailWithAClearText) {
  test::TempDir dir;
  // Names p.opf as the package, so a book with just this entry gets past the container and fails
  // at the next step.
  const std::string container =
      R"(<container><rootfiles><rootfile full-path="p.opf"/></rootfiles></container>)";
  test::write_zip(dir.path() / "no-container.epub", {{"mimetype", "application/epub+zip"}});
  test::write_zip(dir.path() / "no-package.epub", {{"META-INF/container.xml", container}});
  test::write_zip(dir.path() / "bad-package.epub",
                  {{"META-INF/container.xml", container}, {"p.opf", "<package><manifest>"}});
  test::write_zip(dir.path() / "bad-container.epub", {{"META-INF/container.xml", "<container"}});
  std::ofstream(dir.path() / "garbage.epub") << "this is not a zip file";
  // The first chapter is readable, yet the 5000 nested divs in the second make the whole book
  // fail.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  test::write_epub(dir.path() / "deep.epub", {"<p>fine</p>", deep + "<p>too deep</p>"});
  const struct {
    const char* book;
    const char* error_start;
  } cases[] = {
      {"garbage.epub", "Could not open EPUB garbage.epub: "},
      {"missing.epub", "Could not open EPUB missing.epub: "},
      {"no-container.epub", "Invalid EPUB: META-INF/container.xml is missing"},
      {"bad-container.epub", "Invalid EPUB: META-INF/container.xml cannot be parsed"},
      {"no-package.epub", "Invalid EPUB: p.opf is missing"},
      {"bad-package.epub", "Invalid EPUB: p.opf cannot be parsed"},
      {"deep.epub", "Cannot read "},
  };
  // ADD_FAILURE records the miss and lets the remaining rows run.
  for (const auto& c : cases) {
    try {
      extract_paragraphs_from_epub(dir.path() / c.book);
      ADD_FAILURE() << c.book << " was read";
    } catch (const EpubError& e) {
      // The zip rows end at a colon, leaving the reason that follows it open.
      EXPECT_TRUE(std::string(e.what()).starts_with(c.error_start)) << e.what();
    }
  }
}

// In the first row html, body and div make 3; p, br and the self-closed img add nothing. Tags
// inside attribute values, comments, CDATA and processing instructions do not count either.
TEST(EpubText, NestingDepthIsReadFromTheTagsAlone) {
  const struct {
    std::string markup;
    std::size_t depth;
  } cases[] = {
      {"<html><body><div><p>a</p><p>b<br>c<img src='x'/></p></div></body></html>", 3},
      {"<p>one<p>two<p>three<li>x<li>y", 0},  // closed by their siblings, not nested
      {"<div a='>' b=\"<div>\"><!-- <div><div> --><![CDATA[<div>]]><?pi <div>?></div>", 1},
      {"<svg:svg><svg:g><svg:g/></svg:g></svg:svg>", 2},
      {"a < b and <3", 0},
      {"<div><div><div>", 3},  // never closed
  };
  // The limit of 100 lies above every depth in the table, so these results are exact.
  for (const auto& c : cases) EXPECT_EQ(markup_depth(c.markup, 100), c.depth) << c.markup;
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<b>";
  EXPECT_EQ(markup_depth(deep, 1000), 1001u);  // stops once past the limit
}

// The href is joined to the package's folder, loses its fragment and is percent-decoded. From
// "OEBPS/x/", "../text/a.xhtml#part" drops "x" and gives "OEBPS/text/a.xhtml"; a ".." beyond the
// root is ignored, so "../../../up.xhtml" from "a/" gives "up.xhtml".
TEST(EpubText, ManifestHrefsResolveAgainstThePackageFolder) {
  const struct {
    const char* package;
    const char* href;
    const char* expected;
  } cases[] = {
      {"OEBPS/content.opf", "text/ch%201.xhtml", "OEBPS/text/ch 1.xhtml"},
      {"content.opf", "a.xhtml", "a.xhtml"},
      {"OEBPS/x/content.opf", "../text/a.xhtml#part", "OEBPS/text/a.xhtml"},
      {"a/content.opf", "./b/./c.xhtml", "a/b/c.xhtml"},
      {"a/content.opf", "../../../up.xhtml", "up.xhtml"},
      {"a/content.opf", "%E6%97%A5.xhtml", "a/\u65e5.xhtml"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_epub_href(c.package, c.href), c.expected) << c.href;
}

}  // namespace
}  // namespace pw
