#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pw {

// A book that cannot be opened or whose container or package cannot be read.
class EpubError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One XHTML content document of a book.
struct EpubDocument {
  std::string path;     // its name inside the container
  std::string content;  // its bytes as stored
};

// A book's package document and its XHTML content documents.
struct EpubBook {
  std::string package_path;  // its name inside the container
  std::string package;       // its bytes as stored
  std::vector<EpubDocument> documents;
};

// Reads a book's XHTML content documents (media type application/xhtml+xml)
// in the order the package manifest lists them. The package document is found
// through META-INF/container.xml; manifest hrefs are resolved against the
// package document's folder and percent-decoded. Items the manifest lists but
// the container lacks are skipped with a warning. Throws EpubError.
EpubBook read_epub_book(const std::filesystem::path& book);
std::vector<EpubDocument> read_epub_content_documents(const std::filesystem::path& book);

// Resolves a manifest href against the folder of the package document
// ("OEBPS/content.opf" + "text/ch%201.xhtml" -> "OEBPS/text/ch 1.xhtml");
// "." and ".." steps are applied, a fragment or query is dropped.
std::string resolve_epub_href(const std::string& package_path, const std::string& href);

}  // namespace pw
