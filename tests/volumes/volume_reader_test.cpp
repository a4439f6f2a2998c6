/*
 * Builds real volumes with command-line tools and reads them back through open_volume, which picks
 * the format and lists pages and other entries. Page bytes are then asked for by index and
 * compared with the source images. Whole volumes that cannot be taken throw VolumeError on
 * opening, while a single damaged page throws VolumePageError only when it is read. The tests need
 * zip, 7z, bsdtar, img2pdf, qpdf and python3 on the machine.
 */
#include "volumes/volume_reader.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "core/files.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;

// Runs a shell command in `dir`; fails the test when it fails.
void run_in(const fs::path& dir, const std::string& command) {
  // The quotes keep a folder with spaces in one piece, and the UTF-8 locale lets the tools handle
  // names outside ASCII. Output is dropped, so a failure shows only the command. The assertion
  // leaves this helper alone; the calling test runs on, marked as failed.
  const std::string line =
      "cd '" + dir.string() + "' && (export LC_ALL=C.UTF-8; " + command + ") >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

std::string image_file(int width, int height, const std::string& ext, int shade) {
  std::vector<uchar> bytes;
  // cv::Mat takes rows first, so the height goes before the width. Varied sizes and shades let the
  // tests tell one page from another.
  cv::imencode(ext, cv::Mat(height, width, CV_8UC3, cv::Scalar(shade, 128, 255 - shade)), bytes);
  return std::string(bytes.begin(), bytes.end());
}

// A volume's content in a folder: pages in chapter folders, a cover beside
// them and a ComicInfo.xml, written in an order that is not the reading order.
struct Content {
  // The folder must be declared before `pages`, whose initial value is built from it.
  test::TempDir dir;
  fs::path pages = dir.path() / "pages";
  std::map<std::string, std::string> files{
      {"Chapter 10/001.jpg", image_file(40, 60, ".jpg", 10)},
      {"Chapter 2/010.png", image_file(41, 61, ".png", 20)},
      {"Chapter 2/002.jpg", image_file(42, 62, ".jpg", 30)},
      {"第十話/一.jpg", image_file(44, 64, ".jpg", 50)},
      {"第十話/二.jpg", image_file(45, 65, ".jpg", 60)},
      {"cover.jpg", image_file(43, 63, ".jpg", 40)},
      {"ComicInfo.xml", "<ComicInfo><Title>T</Title></ComicInfo>"},
  };
  Content() {
    // The map goes through its names in byte order, so "Chapter 10" is written before "Chapter 2"
    // and "cover.jpg" after both. The reader has to sort numbers by value to get them right.
    for (const auto& [name, bytes] : files) test::write_file(pages / name, bytes);
  }
};

// Names outside ASCII come through whatever the archive's own encoding.
const std::vector<std::string> kReadingOrder{"cover.jpg",          "Chapter 2/002.jpg",
                                             "Chapter 2/010.png",  "Chapter 10/001.jpg",
                                             "第十話/一.jpg", "第十話/二.jpg"};

TEST(VolumeReader, ReadsComicArchivesMadeByOtherToolsInReadingOrder) {
  Content content;
  struct Case {
    const char* file;
    const char* command;  // run in the pages folder; writes ../<file>
    const char* format;
  };
  // The zip commands cover stored (-0) and deflated (-9) entries. A gzipped tar is still reported
  // as "cbt".
  const Case cases[] = {
      {"stored.cbz", "zip -r -0 ../stored.cbz .", "cbz"},
      {"deflated.cbz", "zip -r -9 ../deflated.cbz .", "cbz"},
      {"vol.cb7", "7z a ../vol.cb7 .", "cb7"},
      {"vol.cbt", "bsdtar -cf ../vol.cbt .", "cbt"},
      {"vol.tar.gz", "bsdtar -czf ../vol.tar.gz .", "cbt"},
      {"named-wrong.pdf", "zip -r ../named-wrong.pdf .", "cbz"},  // the content decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    run_in(content.pages, c.command);
    const auto volume = open_volume(content.dir.path() / c.file);
    EXPECT_EQ(volume->format(), c.format);
    std::vector<std::string> names;
    for (const VolumePage& page : volume->pages()) names.push_back(page.name);
    // Comparing the whole list checks the order and also that nothing but images became a page.
    EXPECT_EQ(names, kReadingOrder);
    const VolumePage& cover = volume->pages()[0];
    EXPECT_EQ(cover.index, 0u);
    EXPECT_EQ(cover.width, 43);
    EXPECT_EQ(cover.height, 63);
    // Bytes must match the source exactly, so a page that was decoded and encoded again would fail
    // here.
    for (const VolumePage& page : volume->pages())
      EXPECT_EQ(volume->page_bytes(page.index), content.files.at(page.name)) << page.name;
    // Folders are stored as entries by zip -r too, yet they must not be listed here.
    EXPECT_EQ(volume->other_entries(), std::vector<std::string>{"ComicInfo.xml"});
    EXPECT_EQ(volume->entry_bytes("ComicInfo.xml"), content.files.at("ComicInfo.xml"));
  }
}

TEST(VolumeReader, APdfPageThatIsOneImageGivesItAtItsOwnSizeAndOtherPagesAreRenderedAt300Dpi) {
  test::TempDir dir;
  test::write_file(dir.path() / "a.jpg", image_file(600, 900, ".jpg", 50));
  test::write_file(dir.path() / "b.png", image_file(500, 700, ".png", 90));
  // img2pdf puts each image on a page of its own without resampling it, which gives the one-image
  // pages this test needs.
  run_in(dir.path(), "img2pdf a.jpg b.png -o scans.pdf");
  const auto scans = open_volume(dir.path() / "scans.pdf");
  EXPECT_EQ(scans->format(), "pdf");
  ASSERT_EQ(scans->pages().size(), 2u);
  EXPECT_EQ(scans->pages()[0].name, "page-0001");
  EXPECT_EQ(scans->pages()[0].width, 600);
  EXPECT_EQ(scans->pages()[1].height, 700);
  const std::string bytes = scans->page_bytes(1);
  // Decoded rather than compared by bytes: what matters is that the image comes at 500 by 700, not
  // how it is encoded.
  const cv::Mat page = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
  EXPECT_EQ(page.size(), cv::Size(500, 700));
  EXPECT_GT(scans->page_size(0).width, 0);

  // A page of drawn text: A5 in points, rendered at 300 DPI.
  const fs::path drawn = dir.path() / "drawn.pdf";
  // Cairo measures PDF pages in points, 72 to the inch. At 300 DPI, 420 points give 420 * 300 / 72
  // = 1750 pixels, and 595 give 2479.17, read as 2479.
  cairo_surface_t* surface = cairo_pdf_surface_create(drawn.c_str(), 420, 595);
  cairo_t* cr = cairo_create(surface);
  cairo_move_to(cr, 50, 100);
  cairo_show_text(cr, "Hello");
  cairo_destroy(cr);
  // The PDF is completed when its surface is released, so this has to come before the file is
  // opened.
  cairo_surface_destroy(surface);
  const auto text = open_volume(drawn);
  ASSERT_EQ(text->pages().size(), 1u);
  EXPECT_EQ(text->pages()[0].width, 1750);
  EXPECT_EQ(text->pages()[0].height, 2479);
  const std::string rendered = text->page_bytes(0);
  EXPECT_EQ(cv::imdecode(std::vector<uchar>(rendered.begin(), rendered.end()), cv::IMREAD_COLOR)
                .size(),
            cv::Size(1750, 2479));
}

TEST(VolumeReader, AComicEpubIsReadInSpineOrderAndABookIsNot) {
  test::TempDir dir;
  const fs::path book = dir.path() / "book";
  test::write_file(book / "mimetype", "application/epub+zip");
  test::write_file(book / "META-INF/container.xml",
                   R"(<?xml version="1.0"?><container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)");
  // The manifest lists p1 first and the spine p2 first, so the two orders cannot be mistaken for
  // each other.
  test::write_file(book / "OEBPS/content.opf",
                   R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><manifest><item id="p1" href="text/p1.xhtml" media-type="application/xhtml+xml"/><item id="p2" href="text/p2.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="p2"/><itemref idref="p1"/></spine></package>)");
  const auto xhtml = [](const std::string& body) {
    return R"(<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Page</title></head><body>)" +
           body + "</body></html>";
  };
  // The source is relative to the page's own folder: from OEBPS/text, "../images/page%20b.jpg"
  // leads to "OEBPS/images/page b.jpg".
  test::write_file(book / "OEBPS/text/p1.xhtml",
                   xhtml(R"(<div><img src="../images/page%20b.jpg" alt=""/></div>)"));
  test::write_file(book / "OEBPS/text/p2.xhtml", xhtml(R"(<img src="../images/a.png"/>)"));
  test::write_file(book / "OEBPS/images/a.png", image_file(30, 40, ".png", 1));
  test::write_file(book / "OEBPS/images/page b.jpg", image_file(31, 41, ".jpg", 2));
  // An EPUB wants its mimetype entry first and uncompressed, with no extra fields (-X), so it is
  // zipped alone and the rest is added by a second call.
  run_in(book, "zip -X -0 ../comic.epub mimetype && zip -r ../comic.epub META-INF OEBPS");
  const auto comic = open_volume(dir.path() / "comic.epub");
  EXPECT_EQ(comic->format(), "epub");
  ASSERT_EQ(comic->pages().size(), 2u);
  EXPECT_EQ(comic->pages()[0].name, "OEBPS/images/a.png");  // the spine's order
  EXPECT_EQ(comic->pages()[1].name, "OEBPS/images/page b.jpg");  // named %20 in the page
  EXPECT_EQ(comic->pages()[1].index, 1u);
  // The archive holds seven files; without the two images there remain mimetype, container.xml,
  // content.opf and the two XHTML pages.
  EXPECT_EQ(comic->other_entries().size(), 5u);

  // Only p1 turns into prose; p2 still shows its image. One page of text is enough to make it a
  // book.
  test::write_file(book / "OEBPS/text/p1.xhtml", xhtml("<p>Chapter one began.</p>"));
  run_in(book, "rm ../comic.epub && zip -X -0 ../novel.epub mimetype && zip -r ../novel.epub META-INF OEBPS");
  try {
    open_volume(dir.path() / "novel.epub");
    ADD_FAILURE() << "a book was read as a comic";
  } catch (const VolumeError& e) {
    EXPECT_NE(std::string(e.what()).find("open it as a book"), std::string::npos) << e.what();
  }
}

TEST(VolumeReader, RefusesWholeVolumesItCannotTakeWithAClearReason) {
  Content content;
  const fs::path dir = content.dir.path();
  // 3 MiB of zeros. Deflate shrinks such a run by a little over 1000:1, just past the limit the
  // case below expects.
  test::write_file(dir / "zeros/blank.png", std::string(3 << 20, '\0'));
  test::write_file(dir / "xml/ComicInfo.xml", "<ComicInfo/>");
  test::write_file(dir / "notes.cbz", "just some text");
  run_in(content.pages, "zip -r -P secret ../locked.cbz .");
  // With -mhe=on the list of names is encrypted too, while the zip above hides only the contents
  // of its entries.
  run_in(content.pages, "7z a -psecret -mhe=on ../locked.cb7 .");
  run_in(content.pages, "zip -r ../plain.cbz .");
  run_in(dir / "zeros", "zip -9 ../bomb.cbz blank.png");
  // A valid archive with no image in it, to tell "no pages" from "not a volume".
  run_in(dir / "xml", "zip ../empty.cbz ComicInfo.xml");
  run_in(content.pages, "img2pdf cover.jpg -o ../open.pdf && qpdf --encrypt user owner 256 -- ../open.pdf ../locked.pdf");
  struct Case {
    const char* file;
    VolumeLimits limits;
    const char* says;
  };
  // Empty braces keep the default limits. The last two cases open a sound archive and lower one
  // limit each, so the limit alone causes the refusal.
  const Case cases[] = {
      {"locked.cbz", {}, "The archive is encrypted"},
      {"locked.cb7", {}, "The archive is encrypted"},
      {"locked.pdf", {}, "The PDF needs a password"},
      {"empty.cbz", {}, "No pages in this volume"},
      {"notes.cbz", {}, "not a volume"},
      {"bomb.cbz", {}, "compressed more than 1000:1"},
      {"plain.cbz", {.entries = 3}, "more than 3 entries"},
      {"plain.cbz", {.total_bytes = 1000}, "uncompressed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The refusal has to come from opening itself; no page is asked for.
    try {
      open_volume(dir / c.file, c.limits);
      ADD_FAILURE() << "opened";
    } catch (const VolumeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(VolumeReader, ACutArchiveKeepsThePagesBeforeTheDamage) {
  Content content;
  // Stored without compression, so a page's bytes can be found in the archive as they are. Chapter
  // 10 is named last to make it last in the file as well as in reading order.
  run_in(content.pages, "zip -r -0 ../whole.cbz cover.jpg 'Chapter 2' 'Chapter 10'");  // 4 pages
  const std::string whole = read_file(content.dir.path() / "whole.cbz");
  // Cut inside the last page's data: no directory, the last entry short.
  const std::size_t last = whole.rfind(content.files.at("Chapter 10/001.jpg").substr(0, 64));
  ASSERT_NE(last, std::string::npos);
  // Keeps 100 bytes of the last page. A zip's directory stands at its end, so the cut removes that
  // too.
  test::write_file(content.dir.path() / "cut.cbz", whole.substr(0, last + 100));
  const auto volume = open_volume(content.dir.path() / "cut.cbz");
  // The cut page is still listed; only reading it fails, with an error that names it.
  ASSERT_EQ(volume->pages().size(), 4u);
  EXPECT_EQ(volume->page_bytes(0), content.files.at("cover.jpg"));
  EXPECT_EQ(volume->page_bytes(2), content.files.at("Chapter 2/010.png"));
  try {
    volume->page_bytes(3);
    ADD_FAILURE() << "a cut page was read";
  } catch (const VolumePageError& e) {
    EXPECT_NE(std::string(e.what()).find("Chapter 10/001.jpg"), std::string::npos) << e.what();
  }
}

TEST(VolumeReader, EntryNamesAreOnlyNames) {
  // Names that would leave a folder if they were paths are read in memory as they are.
  test::TempDir dir;
  const std::string page = image_file(20, 30, ".png", 5);
  test::write_file(dir.path() / "page.png", page);
  // Written with Python because writestr takes an entry's name as given, without a file of that
  // path on disk.
  const std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile('hostile.cbz','w')\n"
      "data=open('page.png','rb').read()\n"
      "for n in ['../../escape.png','/abs/olute.png','ok/../1.png']: z.writestr(n,data)\n"
      "z.close()\n";
  test::write_file(dir.path() / "make.py", script);
  run_in(dir.path(), "/usr/bin/python3 make.py");
  const auto volume = open_volume(dir.path() / "hostile.cbz");
  ASSERT_EQ(volume->pages().size(), 3u);
  // All three entries hold the same image, so each must give those bytes whatever its name.
  for (const VolumePage& p : volume->pages()) EXPECT_EQ(volume->page_bytes(p.index), page);
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.png"));
}

}  // namespace
}  // namespace pw
