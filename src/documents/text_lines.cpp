/*
 * Splits text into lines that remember their endings, picks the ones worth translating and joins
 * the lines again. A work item refers to its line by index, so lines must not be added or removed
 * between picking and joining. The chunk helpers turn one multi-line translation back into one
 * text per entry.
 */
#include "documents/text_lines.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.hpp"

namespace pw {

// "a\r\n\nb" gives "a" with CRLF, an empty line with LF and "b" with no ending.
std::vector<TextLine> split_text_lines(std::string_view text) {
  std::vector<TextLine> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\n' && c != '\r') continue;
    TextLine line{std::string(text.substr(start, i - start)), TextLine::Ending::lf};
    if (c == '\r') {
      const bool crlf = i + 1 < text.size() && text[i + 1] == '\n';
      line.ending = crlf ? TextLine::Ending::crlf : TextLine::Ending::cr;
      // Skips the LF of the pair, which would otherwise count as an extra empty line.
      if (crlf) ++i;
    }
    lines.push_back(std::move(line));
    start = i + 1;
  }
  // Text that ends with a line break gets no empty line after it.
  if (start < text.size())
    lines.push_back({std::string(text.substr(start)), TextLine::Ending::none});
  return lines;
}

std::vector<WorkItem> non_blank_lines(const std::vector<TextLine>& lines) {
  std::vector<WorkItem> items;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view trimmed = trim_unicode(lines[i].text);
    if (!trimmed.empty()) items.push_back({i, std::string(trimmed)});
  }
  return items;
}

namespace {

// Returns at least one part, even for empty text, so callers may use back(). The parts are views
// into the caller's text.
std::vector<std::string_view> split_at_lf(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find('\n', start)) != std::string_view::npos; start = pos + 1)
    parts.push_back(text.substr(start, pos - start));
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

std::vector<std::string> spread_chunk_translation(std::string_view translated,
                                                  std::size_t entries) {
  const auto parts = split_at_lf(translated);
  const std::string whole(trim_unicode(translated));
  std::vector<std::string> out;
  out.reserve(entries);
  // With 3 entries, "A\nB" gives "A", "B" and then the whole "A\nB".
  for (std::size_t j = 0; j < entries; ++j)
    out.push_back(j < parts.size() ? std::string(trim_unicode(parts[j])) : whole);
  return out;
}

std::string last_translated_part(std::string_view translated) {
  return std::string(trim_unicode(split_at_lf(translated).back()));
}

std::string_view line_ending_text(TextLine::Ending ending) {
  switch (ending) {
    case TextLine::Ending::none:
      return "";
    case TextLine::Ending::crlf:
      return "\r\n";
    case TextLine::Ending::lf:
    case TextLine::Ending::cr:
      break;
  }
  return "\n";
}

std::string join_translated_lines(const std::vector<TextLine>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line.text;
    out += line_ending_text(line.ending);
  }
  return out;
}

}  // namespace pw
