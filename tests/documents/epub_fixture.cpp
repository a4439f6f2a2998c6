/*
 * Builds small EPUB books for tests out of strings. The two book writers collect name and content
 * pairs, growing the manifest, spine and navigation text in step with the chapters, and pass the
 * list to write_zip, which stores it in the given order. write_epub makes a deliberately awkward
 * book, with a reversed spine, escaped spaces and prefixed tags, while write_standard_epub makes a
 * plain one in reading order. Chapter bodies go in unescaped, so callers must pass well-formed
 * XHTML.
 */
#include "documents/epub_fixture.hpp"

#include <zip.h>

#include <stdexcept>

namespace pw::test {

// Writes the entries in list order and throws std::runtime_error on failure. An existing archive
// at path is replaced, and parent directories are created.
void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  std::filesystem::create_directories(path.parent_path());
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, content] : entries) {
    // The last argument, 0, means libzip neither copies nor frees the bytes. It keeps a pointer,
    // so the strings must outlive zip_close.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      // A successful zip_file_add takes over the source; after a failure it still belongs to the
      // caller. Freeing a null source does nothing.
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add " + name);
    }
  }
  // The buffers are read here, while `entries` is still alive.
  if (zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open, so it has to be discarded here or it would leak.
    zip_discard(archive);
    throw std::runtime_error("cannot write " + path.string());
  }
}

// Chapter n becomes "text/chapter n.xhtml" below the package directory. The options choose that
// directory and whether the book is EPUB 3 with a navigation page or version 2.0 without one.
void write_epub(const std::filesystem::path& path, const std::vector<std::string>& chapter_bodies,
                const BookOptions& options) {
  // An empty package_dir puts content.opf at the root of the archive; "OPS" would give
  // "OPS/content.opf". Paths inside the manifest are relative to that file and take no prefix.
  const std::string prefix = options.package_dir.empty() ? "" : options.package_dir + "/";
  std::vector<std::pair<std::string, std::string>> entries{
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml",
       R"(<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path=")" +
           prefix + R"(content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>)"}};

  std::string manifest, spine;
  if (options.epub3) {
    manifest +=
        R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)";
    entries.emplace_back(prefix + "nav.xhtml", R"(<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Nav</title></head>
<body><nav epub:type="toc"><h1>Contents</h1><ol><li><a href="text/chapter%201.xhtml">One</a></li></ol></nav></body></html>)");
  }
  manifest += R"(<item id="css" href="style.css" media-type="text/css"/>)";
  manifest += R"(<item id="cover" href="images/cover.png" media-type="image/png"/>)";
  entries.emplace_back(prefix + "style.css", "p { margin: 0 }");
  // Not a decodable image, so the entry serves only as bytes to be carried along.
  entries.emplace_back(prefix + "images/cover.png", "\x89PNG not really");
  for (std::size_t i = 0; i < chapter_bodies.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    // Two traps for a reader: the opf: prefix means the same namespace as the unprefixed items,
    // and %20 in the href stands for the space in the archive's entry name.
    manifest += R"(<opf:item id="c)" + n + R"(" href="text/chapter%20)" + n +
                R"(.xhtml" media-type="application/xhtml+xml"/>)";
    // Each chapter is put in front, so three chapters give c3, c2, c1. Reading order thus differs
    // from manifest and archive order, and code that ignores the spine is caught.
    spine = R"(<itemref idref="c)" + n + R"("/>)" + spine;
    entries.emplace_back(prefix + "text/chapter " + n + ".xhtml",
                         R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter )" +
                             n + "</title></head>\n<body>" + chapter_bodies[i] + "</body></html>");
  }
  const std::string version = options.epub3 ? "3.0" : "2.0";
  // The package file needs the finished manifest and spine, so it is built after the loop, then
  // inserted at index 2, right behind mimetype and container.xml.
  entries.emplace(entries.begin() + 2, prefix + "content.opf",
                  R"(<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" xmlns:opf="http://www.idpf.org/2007/opf" version=")" +
                      version + R"(" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Test</dc:title></metadata>
<manifest>)" + manifest +
                      "</manifest>\n<spine>" + spine + "</spine>\n</package>");
  write_zip(path, entries);
}

// Makes one paragraph per chapter, numbered from 1. Because write_epub reverses the spine, a count
// of 3 reads as Paragraph 3, 2, 1. A count of zero or less gives a book without chapters.
void write_numbered_epub(const std::filesystem::path& path, int count) {
  std::vector<std::string> chapters;
  for (int i = 1; i <= count; ++i)
    chapters.push_back("<p>Paragraph " + std::to_string(i) + ".</p>");
  write_epub(path, chapters);
}

// Puts the whole book under EPUB/ with chapters in their given order. EPUB 3 gets nav.xhtml;
// otherwise an NCX table of contents is written.
void write_standard_epub(const std::filesystem::path& path,
                         const std::vector<std::string>& chapter_bodies, bool epub3) {
  // Used for both the package identifier and the NCX dtb:uid, which have to agree.
  const std::string uid = "urn:uuid:0b6f0a8e-1f3c-4c1e-9a55-3f1b2c4d5e6f";
  std::vector<std::pair<std::string, std::string>> entries{
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="EPUB/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>
)"}};
  const std::string doctype =
      epub3
          ? "<!DOCTYPE html>"
          : R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">)";
  // Shared opening of the chapters and the nav page, ending just after the html start tag. The
  // epub namespace is declared only for EPUB 3, where the nav page uses epub:type.
  const std::string html_start =
      std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
)") + doctype +
      R"(
<html xmlns="http://www.w3.org/1999/xhtml")" +
      (epub3 ? R"( xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en" lang="en">)"
             : R"( xml:lang="en">)");
  // One loop fills all four strings, though only one of nav_points and nav_items ends up in the
  // book, depending on epub3.
  std::string manifest, spine, nav_points, nav_items;
  for (std::size_t i = 0; i < chapter_bodies.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    manifest += R"(<item id="c)" + n + R"(" href="ch)" + n +
                R"(.xhtml" media-type="application/xhtml+xml"/>
)";
    // Appended, unlike in write_epub, so the spine runs c1, c2, c3.
    spine += R"(<itemref idref="c)" + n + R"("/>)";
    nav_points += R"(<navPoint id="n)" + n + R"(" playOrder=")" + n +
                  R"("><navLabel><text>Chapter )" + n + R"(</text></navLabel><content src="ch)" +
                  n + R"(.xhtml"/></navPoint>)";
    nav_items += R"(<li><a href="ch)" + n + R"(.xhtml">Chapter )" + n + "</a></li>";
    entries.emplace_back(
        "EPUB/ch" + n + ".xhtml",
        html_start + "\n<head><title>Chapter " + n +
            R"(</title><link rel="stylesheet" type="text/css" href="style.css"/></head>
<body>)" + chapter_bodies[i] +
            "</body>\n</html>\n");
  }
  entries.emplace_back("EPUB/style.css", "p { margin: 0; }\n.pw-translation { color: #555; }\n");
  if (epub3) {
    manifest +=
        R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)";
    entries.emplace_back("EPUB/nav.xhtml", html_start + R"(
<head><title>Contents</title></head>
<body><nav epub:type="toc" id="toc"><h1>Contents</h1><ol>)" +
                                               nav_items + "</ol></nav></body>\n</html>\n");
  } else {
    // The id "ncx" is what the spine's toc attribute refers to in the version 2.0 package, so the
    // two must change together.
    manifest += R"(<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>)";
    entries.emplace_back("EPUB/toc.ncx", R"(<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
<head><meta name="dtb:uid" content=")" + uid +
                                             R"("/><meta name="dtb:depth" content="1"/>
<meta name="dtb:totalPageCount" content="0"/><meta name="dtb:maxPageNumber" content="0"/></head>
<docTitle><text>A Small Book</text></docTitle>
<navMap>)" + nav_points + "</navMap>\n</ncx>\n");
  }
  // The raw string stops inside the version attribute; each branch supplies the number and the
  // closing quote, and EPUB 3 adds xml:lang. The modified date is fixed, so the text is the same
  // on each run.
  entries.emplace_back("EPUB/content.opf", std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version=")") +
                                               (epub3 ? R"(3.0" xml:lang="en")" : "2.0\"") +
                                               R"( unique-identifier="uid">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
<dc:identifier id="uid">)" + uid + R"(</dc:identifier>
<dc:title>A Small Book</dc:title>
<dc:language>en</dc:language>
)" + (epub3 ? "<meta property=\"dcterms:modified\">2024-01-01T00:00:00Z</meta>\n" : "") +
                                               R"(</metadata>
<manifest>
<item id="css" href="style.css" media-type="text/css"/>
)" + manifest + "</manifest>\n<spine" + (epub3 ? "" : " toc=\"ncx\"") +
                                               ">" + spine + "</spine>\n</package>\n");
  write_zip(path, entries);
}

}  // namespace pw::test
