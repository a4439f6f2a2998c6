#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "documents/epub_progress.hpp"
#include "documents/epub_writer.hpp"

namespace pw {

// A book's segments and the translations of the first translated.size().
using BookPairs = EpubResumeState;

// From the progress file of a run under way (its journal included), else
// from a finished run's output: a translated book (its segments pair with the
// book's), a bilingual book, else a text output whose paragraphs match the
// book's segments in number. An output that cannot be read is passed over.
// Blocking.
std::optional<BookPairs> read_segment_pairs(const std::filesystem::path& book);

// Writes a book's output in `format` from its segments and their
// translations; `language` is a translated book's language code. Blocking.
void write_book_output(const std::filesystem::path& book, const std::filesystem::path& output,
                       EpubOutputFormat format, const std::vector<std::string>& segments,
                       const std::vector<std::string>& translated, const std::string& language);

}  // namespace pw
