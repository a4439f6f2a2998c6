#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace pw {

// <name>_translation_progress.json and <name>_translation.txt beside <name>.epub.
std::filesystem::path epub_progress_path(const std::filesystem::path& book);
std::filesystem::path epub_output_path(const std::filesystem::path& book);

// The progress file's JSON, or nullopt when there is none or it cannot be
// read or parsed (logged as a warning).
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

// Writes the progress file after every segment. The segments never change
// during a run, so their part of the file is encoded once and the
// translations are appended as they come; each save still replaces the
// whole file atomically.
class EpubProgressWriter {
 public:
  EpubProgressWriter(std::filesystem::path progress_file, const std::vector<std::string>& segments,
                     const std::vector<std::string>& translated);

  void add_translation(const std::string& translation);
  // Replaces the file with the current state; throws std::runtime_error.
  void save() const;
  std::string content() const;

 private:
  std::filesystem::path path_;
  std::string segments_part_;
  std::string translated_items_;
  std::size_t completed_ = 0;
};

}  // namespace pw
