#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "documents/progress_journal.hpp"

namespace pw {

// <name>_translation_progress.json and <name>_translation.txt beside <name>.epub.
std::filesystem::path epub_progress_path(const std::filesystem::path& book);
std::filesystem::path epub_output_path(const std::filesystem::path& book);

// The progress file's JSON with its journal applied (the translations made
// since the file was last written whole), or nullopt when there is none or it
// cannot be read or parsed (logged as a warning).
std::optional<Json> read_epub_progress(const std::filesystem::path& progress_file);

// Where an interrupted run stopped: every segment of the book and the
// translations of the first `translated.size()` of them.
struct EpubResumeState {
  std::vector<std::string> segments;
  std::vector<std::string> translated;
};

// The state to resume from: a non-empty object holding `segments` and
// `translated` arrays of strings. `completed` (or, when it is missing, the
// length of `translated`) says how many translations count; it is kept within
// both arrays, so a damaged file can never make the output repeat or skip a
// segment. nullopt when the JSON holds no usable state (no segments included).
std::optional<EpubResumeState> resume_state_of(const Json& progress);

// Keeps a book's progress on disk while it is translated. The progress file
// holds the whole state as of its last writing; each new translation is
// appended to a journal beside it, so a checkpoint costs the same at any
// point of a book, and a crash loses at most the segment in flight. The
// journal is folded into the file (the file rewritten whole, the journal
// emptied) at the start, every kFoldInterval, and on fold(). Every failure
// throws std::system_error and leaves the file and the journal as they were.
class EpubProgressWriter {
 public:
  static constexpr std::chrono::seconds kFoldInterval{30};

  EpubProgressWriter(std::filesystem::path progress_file, const std::vector<std::string>& segments,
                     const std::vector<std::string>& translated);

  // Writes the file whole and starts the journal afresh.
  void start();
  void add_translation(const std::string& translation);
  void fold();
  // Whether translations are waiting in the journal only.
  bool has_unfolded() const { return unfolded_ > 0; }
  // Removes the file and its journal (the book is done).
  void remove();
  std::string content() const;

 private:
  std::filesystem::path path_;
  std::string segments_part_;
  std::string translated_items_;
  std::size_t completed_ = 0;
  std::size_t unfolded_ = 0;
  std::chrono::steady_clock::time_point last_fold_;
  std::unique_ptr<ProgressJournal> journal_;
};

}  // namespace pw
