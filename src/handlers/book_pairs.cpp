/*
 * Recovers a book's source segments with their translations, and writes translations out in a
 * chosen format. Recovery asks the saved progress first and turns to finished outputs only when
 * that yields no state. An output carries no segment numbers here, so its texts are paired with
 * the book's by position alone.
 */
#include "handlers/book_pairs.hpp"

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "documents/epub_text.hpp"
#include "handlers/job_support.hpp"

namespace pw {

namespace fs = std::filesystem;

std::optional<BookPairs> read_segment_pairs(const fs::path& book) {
  if (std::optional<Json> stored = read_epub_progress(epub_progress_path(book)))
    if (std::optional<EpubResumeState> state = resume_state_of(*stored)) return state;
  using enum EpubOutputFormat;
  const std::pair<EpubOutputFormat, fs::path> outputs[] = {
      {translated, epub_book_output_path(book, translated)},
      {translated, epub_folder_output_path(book, translated)},
      {bilingual, epub_book_output_path(book, bilingual)},
      {text, epub_book_output_path(book, text)},
      {text, epub_folder_output_path(book, text)}};
  std::optional<BookPairs> pairs;
  std::error_code ec;
  for (const auto& [format, output] : outputs) {
    if (!fs::exists(output, ec)) continue;
    // The book is extracted once, and only when some output exists. This stands outside the try: a
    // book that cannot be read ends the search with an exception, while a bad output only moves it
    // on.
    if (!pairs) pairs.emplace(BookPairs{extract_paragraphs_from_epub(book), {}});
    std::optional<std::vector<std::string>> found;
    try {
      if (format == text)
        found = jobs::split_paragraphs(read_file(output));
      else if (format == translated)
        found = extract_paragraphs_from_epub(output);
      else
        found = translations_in_bilingual(pairs->segments, extract_paragraphs_from_epub(output));
    } catch (const std::exception& e) {
      spdlog::warn("Could not read {} for its translations: {}", output.string(), e.what());
    }
    // Pairing by position needs equal counts: 120 segments against 119 paragraphs would shift
    // translations onto the wrong source, so that output is passed over.
    if (found && found->size() == pairs->segments.size()) {
      pairs->translated = std::move(*found);
      return pairs;
    }
  }
  return std::nullopt;
}

void write_book_output(const fs::path& book, const fs::path& output, EpubOutputFormat format,
                       const std::vector<std::string>& segments,
                       const std::vector<std::string>& translated, const std::string& language) {
  if (format == EpubOutputFormat::text) {
    write_file_atomically(output, jobs::join_paragraphs(translated));
    return;
  }
  const EpubWriteOptions options{.bilingual = format == EpubOutputFormat::bilingual,
                                 .language = language};
  write_translated_epub(book, output, segments, translated, options);
}

}  // namespace pw
