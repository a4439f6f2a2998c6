// XHTML content documents on their own (the segments of a chapter), and
// manifest hrefs: the first line of the input is resolved against a package
// path, the rest parsed as a chapter.

#include <cstdint>

#include "core/text.hpp"
#include "documents/epub_reader.hpp"
#include "documents/epub_text.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = pw::fuzz::as_text(data, size);
  const std::size_t line_end = std::min(input.find('\n'), input.size());
  const std::string href(input.substr(0, line_end));

  const std::string resolved = pw::resolve_epub_href("OEBPS/content.opf", href);
  // An entry name: no empty, "." or ".." steps, never absolute.
  pw::fuzz::check(!resolved.starts_with('/') && !resolved.ends_with('/') &&
                      resolved.find("//") == std::string::npos,
                  "a resolved href is a clean entry name", resolved);
  for (std::size_t start = 0; start <= resolved.size();) {
    std::size_t end = std::min(resolved.find('/', start), resolved.size());
    const std::string_view step = std::string_view(resolved).substr(start, end - start);
    pw::fuzz::check(resolved.empty() || (step != "." && step != ".."),
                    "a resolved href has no dot steps", resolved);
    start = end + 1;
  }

  for (const std::string& segment : pw::extract_paragraphs_from_html(input)) {
    pw::fuzz::check(!segment.empty(), "segments are not empty");
    pw::fuzz::check(pw::decode_utf8_lossy(segment) == segment, "segments are UTF-8", segment);
  }
  return 0;
}
