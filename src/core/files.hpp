#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pw {

// Reads a whole file; throws std::runtime_error with the system's reason.
std::string read_file(const std::filesystem::path& path);

// Writes `content` to a temporary file in the target's folder, flushes it to
// disk and renames it over `path`, so a crash or a full disk never leaves a
// truncated file where a good one was. Throws std::runtime_error on failure
// (the target is then untouched).
void write_file_atomically(const std::filesystem::path& path, std::string_view content);

// A new, empty temporary file in the folder of `path`, named after it
// (".<name>.XXXXXX"), open for writing. Throws std::runtime_error.
struct TemporaryFile {
  int fd = -1;
  std::string path;
};
TemporaryFile create_temporary_beside(const std::filesystem::path& path);

}  // namespace pw
