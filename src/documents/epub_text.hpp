#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// The segments of one HTML document: the text of every p and h1-h6 element
// in document order (one nested in another comes after its container), each
// text piece trimmed and the pieces joined with nothing between them; empty
// texts are skipped. A document nested deeper than kMaxMarkupDepth
// (markup_depth) throws EpubError.
constexpr std::size_t kMaxMarkupDepth = 1000;
std::vector<std::string> extract_paragraphs_from_html(std::string_view html);

// The same segments with where their elements start: the byte offset of the
// start tag's '<' in `html` (HTML parsing may end an element earlier than
// XML would read it, so writers find the elements by where they start).
struct HtmlSegment {
  std::string text;
  std::size_t offset = 0;
};
std::vector<HtmlSegment> find_segments_in_html(std::string_view html);

// The segments of a whole book: those of its content documents in manifest
// order. Throws EpubError when the book cannot be read.
std::vector<std::string> extract_paragraphs_from_epub(const std::filesystem::path& book);

}  // namespace pw
