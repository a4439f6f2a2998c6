/*
 * Makes and removes a test's own temporary directory, and writes files for tests to read.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace pw::test {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "pagewright-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's writable buffer.
  if (!::mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  // Resolved, so that paths compare equal to what the code under test resolves.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace pw::test
