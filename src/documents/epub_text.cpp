#include "documents/epub_text.hpp"

#include <gumbo.h>

#include <memory>

#include "core/text.hpp"
#include "documents/epub_reader.hpp"
#include "documents/markup_depth.hpp"

namespace pw {

namespace {

bool is_segment_element(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT) return false;
  switch (node->v.element.tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
      return true;
    default:
      return false;
  }
}

const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
    return &node->v.element.children;
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  return nullptr;
}

// Calls visit(node) for `root` and every node below it, in document order.
// Iterative, so a deeply nested document cannot exhaust the stack.
template <typename Visit>
void walk(const GumboNode* root, Visit visit) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    visit(node);
    if (const GumboVector* children = children_of(node))
      for (unsigned i = children->length; i-- > 0;)
        stack.push_back(static_cast<const GumboNode*>(children->data[i]));
  }
}

std::string element_text(const GumboNode* element) {
  std::string text;
  walk(element, [&text](const GumboNode* node) {
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
        node->type == GUMBO_NODE_WHITESPACE)
      text += trim_unicode(node->v.text.text);
  });
  // Gumbo's text is not always UTF-8 (an overflowing numeric character
  // reference leaves a stray byte); segments go to engines and into JSON.
  return decode_utf8_lossy(text);
}

struct OutputDeleter {
  void operator()(GumboOutput* output) const {
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};

}  // namespace

std::vector<HtmlSegment> find_segments_in_html(std::string_view html) {
  // Gumbo reads UTF-8 only; a stray byte must not make it misread the rest.
  const std::string text = decode_utf8_lossy(html);
  // Gumbo builds and frees its tree recursively: a hostile nesting could
  // exhaust the stack, so it is refused before a tree is built.
  if (markup_depth(text, kMaxMarkupDepth) > kMaxMarkupDepth)
    throw EpubError("nested more than " + std::to_string(kMaxMarkupDepth) + " elements deep");
  std::unique_ptr<GumboOutput, OutputDeleter> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size()));
  std::vector<HtmlSegment> segments;
  if (!output) return segments;
  walk(output->document, [&segments](const GumboNode* node) {
    if (!is_segment_element(node)) return;
    std::string segment = element_text(node);
    if (!segment.empty())
      segments.push_back({std::move(segment), node->v.element.start_pos.offset});
  });
  return segments;
}

std::vector<std::string> extract_paragraphs_from_html(std::string_view html) {
  std::vector<std::string> texts;
  for (HtmlSegment& segment : find_segments_in_html(html)) texts.push_back(std::move(segment.text));
  return texts;
}

std::vector<std::string> extract_paragraphs_from_epub(const std::filesystem::path& book) {
  std::vector<std::string> segments;
  for (const EpubDocument& document : read_epub_content_documents(book)) {
    std::vector<std::string> found;
    try {
      found = extract_paragraphs_from_html(document.content);
    } catch (const EpubError& e) {
      throw EpubError("Cannot read " + document.path + " of this EPUB: " + e.what());
    }
    segments.insert(segments.end(), std::make_move_iterator(found.begin()),
                    std::make_move_iterator(found.end()));
  }
  return segments;
}

}  // namespace pw
