// EPUB books: the zip container, container.xml, the package document and the
// XHTML content documents. An input that starts like a zip file is read as a
// whole book; any other input is cut at NUL bytes into container.xml, the
// package document and chapters, which are packed into a well-formed zip
// first, so mutations reach the XML and XHTML readers instead of stopping at
// the zip's checksums.

#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "documents/epub_reader.hpp"
#include "documents/epub_text.hpp"
#include "fuzz_support.hpp"

namespace {

std::vector<std::string> pieces(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string_view::npos; start = end + 1)
    out.emplace_back(text.substr(start, end - start));
  out.emplace_back(text.substr(start));
  return out;
}

void pack(const std::filesystem::path& book, const std::vector<std::string>& parts) {
  std::filesystem::remove(book);
  int error = 0;
  zip_t* archive = zip_open(book.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) std::abort();
  // libzip reads the buffers when the archive is closed: they must outlive it.
  const auto add = [archive](const std::string& name, std::string_view content) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) std::abort();
  };
  add("mimetype", "application/epub+zip");
  add("META-INF/container.xml", parts[0]);
  if (parts.size() > 1) add("OEBPS/content.opf", parts[1]);
  // Chapters under the names the seeds' manifests use.
  for (std::size_t i = 2; i < parts.size(); ++i)
    add("OEBPS/ch" + std::to_string(i - 1) + ".xhtml", parts[i]);
  if (zip_close(archive) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = pw::fuzz::as_text(data, size);
  const auto book = pw::fuzz::scratch_dir() / "book.epub";
  if (input.starts_with("PK"))
    pw::fuzz::write_file(book, input);
  else
    pack(book, pieces(input));
  try {
    for (const auto& document : pw::read_epub_content_documents(book))
      (void)pw::extract_paragraphs_from_html(document.content);
  } catch (const pw::EpubError&) {
  }
  return 0;
}
