#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "documents/text_lines.hpp"

namespace pw {

// Reads a text file line by line in bounded memory, decoding it as UTF-8
// leniently (as decode_utf8_lossy) and splitting it as split_text_lines
// does: the lines come out exactly as from the whole file, one at a time.
class TextLineReader {
 public:
  // Opens the file; throws std::system_error naming it.
  explicit TextLineReader(const std::filesystem::path& path);
  ~TextLineReader();
  TextLineReader(const TextLineReader&) = delete;
  TextLineReader& operator=(const TextLineReader&) = delete;

  // The next line, or nullopt at the end of the file.
  std::optional<TextLine> next();

 private:
  // Reads the next block; false at the end of the file.
  bool refill();

  std::filesystem::path path_;
  int fd_ = -1;
  bool at_end_ = false;
  std::string undecoded_;  // the start of a sequence a block cut short
  std::string decoded_;
  std::size_t position_ = 0;
};

// How many lines of the file are not blank (what a text job translates).
std::size_t count_non_blank_lines(const std::filesystem::path& path);

}  // namespace pw
