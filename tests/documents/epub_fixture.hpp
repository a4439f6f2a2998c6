#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pw::test {

// Writes a zip archive holding these entries, in this order.
void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& entries);

struct BookOptions {
  std::string package_dir = "OEBPS";  // folder of the package document; "" for the root
  bool epub3 = false;                 // EPUB 3 package with a nav document listed first
};

// Writes a book whose manifest lists one XHTML chapter per body (in this
// order, while the spine lists them in reverse), a style sheet and an image.
// Chapter hrefs hold a percent-encoded space ("chapter%201.xhtml").
void write_epub(const std::filesystem::path& path, const std::vector<std::string>& chapter_bodies,
                const BookOptions& options = {});

// A book of `count` chapters, each a single paragraph "Paragraph <n>." (1-based).
void write_numbered_epub(const std::filesystem::path& path, int count);

// A book that meets the EPUB standard (checkers find nothing to report): an
// EPUB 2 book with an NCX, or an EPUB 3 book with a navigation document. The
// chapters are ch1.xhtml, ch2.xhtml, ... beside the package document in
// "EPUB/", each with a style sheet link and the given body; the book's
// language is English.
void write_standard_epub(const std::filesystem::path& path,
                         const std::vector<std::string>& chapter_bodies, bool epub3);

}  // namespace pw::test
