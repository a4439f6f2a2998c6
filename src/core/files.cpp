#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pw {

namespace {

std::runtime_error failure(const std::string& what, const std::filesystem::path& path) {
  return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw failure("Could not open", path);
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = failure("Could not read", path);
      ::close(fd);
      throw error;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

TemporaryFile create_temporary_beside(const std::filesystem::path& path) {
  std::string name = ".";
  name += path.filename().string();
  name += ".XXXXXX";
  TemporaryFile file{.path = (path.parent_path() / name).string()};
  file.fd = ::mkstemp(file.path.data());
  if (file.fd < 0) throw failure("Could not write", path);
  return file;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  const TemporaryFile file = create_temporary_beside(path);
  const int fd = file.fd;
  const std::string& temporary = file.path;
  auto give_up = [&](const char* what) {
    auto error = failure(what, path);
    ::close(fd);
    ::unlink(temporary.c_str());
    return error;
  };
  for (std::size_t written = 0; written < content.size();) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw give_up("Could not write");
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) throw give_up("Could not write");
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    throw failure("Could not write", path);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    auto error = failure("Could not write", path);
    ::unlink(temporary.c_str());
    throw error;
  }
}

}  // namespace pw
