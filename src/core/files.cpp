/*
 * Reads files whole and replaces them atomically. A write goes to a hidden temporary file in the
 * target's folder, is flushed to disk and then renamed over the target, so a reader finds either
 * the old content or the new. Failures before the rename remove the temporary file and leave the
 * target as it was. The first write into a folder also sweeps out what earlier processes left
 * there, recognised by name and age.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace pw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".pw-tmp-";
constexpr std::string_view kJournalSuffix = ".pw-journal";
constexpr std::size_t kRandomPart = 6;  // mkstemp's XXXXXX

// Files of an earlier process are older than this.
const auto kProcessStart = std::chrono::system_clock::now();

bool is_temporary_name(std::string_view name) {
  const std::size_t tail = kTemporaryMark.size() + kRandomPart;
  // Requires a leading dot and at least one character before the mark: the tail is 8 + 6 = 14
  // characters, so the shortest match has 16.
  return name.size() > tail + 1 && name.front() == '.' &&
         name.substr(name.size() - tail, kTemporaryMark.size()) == kTemporaryMark;
}

bool is_journal_name(std::string_view name) {
  return name.size() > kJournalSuffix.size() + 1 && name.front() == '.' &&
         name.ends_with(kJournalSuffix);
}

bool older_than_this_process(const fs::path& path) {
  struct stat info {};
  // A file that cannot be examined counts as new, so the sweep keeps it.
  if (::lstat(path.c_str(), &info) != 0) return false;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return modified < kProcessStart;
}

// Leftovers are swept once per folder and process: within one process a
// temporary file is always removed or renamed by the write that made it.
void sweep_once(const fs::path& folder) {
  static std::mutex mutex;
  static std::unordered_set<std::string> swept;
  {
    // The lock covers only the set, not the sweep, so writes to other folders need not wait for
    // the disk.
    std::lock_guard lock(mutex);
    if (!swept.insert(folder.string()).second) return;
  }
  remove_leftovers(folder);
}

}  // namespace

// Takes the cause from errno, so callers build the error before a close() or unlink() can
// overwrite it.
std::system_error io_failure(const std::string& what, const fs::path& path) {
  return std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// write() may take only part of the bytes: if 6 of 10 are accepted, the next round starts at
// offset 6 with 4 left. On false, errno still tells why.
bool write_fully(int fd, std::string_view bytes) {
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool is_transient_file_name(std::string_view name) {
  return is_temporary_name(name) || is_journal_name(name);
}

bool is_work_folder_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".pw-volume";
  return name.size() > kSuffix.size() + 1 && name.front() == '.' && name.ends_with(kSuffix);
}

fs::path journal_path_of(const fs::path& path) {
  std::string name = ".";
  name += path.filename().string();
  name += kJournalSuffix;
  return path.parent_path() / name;
}

std::size_t remove_leftovers(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool stale = false;
    if (is_temporary_name(name)) {
      stale = older_than_this_process(it->path());
    } else if (is_journal_name(name)) {
      // Strips the dot and the suffix: ".book.txt.pw-journal" has 20 characters, and the 8 from
      // index 1 are "book.txt".
      const std::string owner = name.substr(1, name.size() - 1 - kJournalSuffix.size());
      std::error_code exists_ec;
      // A journal goes only when its file is known to be absent; if the check itself fails, it
      // stays.
      stale = !fs::exists(folder / owner, exists_ec) && !exists_ec;
    }
    std::error_code remove_ec;
    if (stale && fs::remove(it->path(), remove_ec)) {
      spdlog::info("Removed leftover {}", it->path().string());
      ++removed;
    }
  }
  return removed;
}

namespace {

// Replacing a file by rename normally changes the inode, and editing it in place changes the size
// or the modification time, so either shows as a different identity.
std::string identity_of(const struct stat& info) {
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
         std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
}

// Takes over the descriptor and closes it both at the end of the file and on a read error.
std::string read_open_file(int fd, const fs::path& path) {
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = io_failure("Could not read", path);
      ::close(fd);
      throw error;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace

std::string read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw io_failure("Could not open", path);
  return read_open_file(fd, path);
}

FileSnapshot read_file_snapshot(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw io_failure("Could not open", path);
  struct stat info {};
  // Asks the open descriptor, not the path, so identity and content belong to the same file even
  // if the name is replaced meanwhile. Taking the identity before reading means a change during
  // the read leaves the older identity, which no longer matches file_identity().
  if (::fstat(fd, &info) != 0) {
    auto error = io_failure("Could not read", path);
    ::close(fd);
    throw error;
  }
  FileSnapshot snapshot;
  snapshot.identity = identity_of(info);
  snapshot.content = read_open_file(fd, path);
  return snapshot;
}

std::string file_identity(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? identity_of(info) : std::string();
}

TemporaryFile create_temporary_beside(const std::filesystem::path& path) {
  sweep_once(path.parent_path());
  std::string name = ".";
  name += path.filename().string();
  name += kTemporaryMark;
  name.append(kRandomPart, 'X');
  // The same folder means the same file system, which rename() needs. mkstemp() writes the chosen
  // name over the X's in file.path; the caller then owns both the descriptor and the file.
  TemporaryFile file{.path = (path.parent_path() / name).string()};
  file.fd = ::mkstemp(file.path.data());
  if (file.fd < 0) throw io_failure("Could not write", path);
  return file;
}

AtomicFileWriter::AtomicFileWriter(fs::path path) : path_(std::move(path)) {
  TemporaryFile file = create_temporary_beside(path_);
  fd_ = file.fd;
  temporary_ = std::move(file.path);
}

AtomicFileWriter::~AtomicFileWriter() {
  discard();
}

void AtomicFileWriter::discard() {
  // A negative fd_ means nothing is left to clean up, so this may run again after a failure or a
  // commit.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temporary_.c_str());
}

void AtomicFileWriter::append(std::string_view piece) {
  constexpr std::size_t kBufferBytes = 1 << 20;
  if (buffer_.size() + piece.size() <= kBufferBytes) {
    buffer_ += piece;
    return;
  }
  // Earlier bytes go out first to keep the order. With 1,000,000 bytes buffered, a piece of
  // 100,000 would pass the limit of 1,048,576, so the buffer is written and the piece starts a new
  // one.
  flush_buffer();
  if (piece.size() > kBufferBytes)
    write_all(piece);  // straight from the caller's memory
  else
    buffer_ = piece;
}

void AtomicFileWriter::flush_buffer() {
  write_all(buffer_);
  buffer_.clear();
}

void AtomicFileWriter::write_all(std::string_view bytes) {
  if (write_fully(fd_, bytes)) return;
  auto error = io_failure("Could not write", path_);
  discard();
  throw error;
}

void AtomicFileWriter::commit() {
  if (fd_ < 0) throw std::logic_error("AtomicFileWriter: nothing to commit");
  flush_buffer();
  // mkstemp() creates the file readable by its owner only, hence the mode change. fsync() comes
  // before the rename so that the final name does not point to content not yet on disk.
  if (::fchmod(fd_, 0644) != 0 || ::fsync(fd_) != 0) {
    auto error = io_failure("Could not write", path_);
    discard();
    throw error;
  }
  // Giving up fd_ first keeps the destructor from closing the descriptor again; from here on the
  // failure paths must unlink the temporary file themselves.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    auto error = io_failure("Could not write", path_);
    ::unlink(temporary_.c_str());
    throw error;
  }
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    auto error = io_failure("Could not write", path_);
    ::unlink(temporary_.c_str());
    throw error;
  }
}

void write_file_atomically(const fs::path& path, std::string_view content) {
  AtomicFileWriter writer(path);
  writer.append(content);
  writer.commit();
}

}  // namespace pw
