#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace pw {

// "<what> <path>: <the system's reason>" from errno; its code tells a full
// disk from other failures.
std::system_error io_failure(const std::string& what, const std::filesystem::path& path);

// Writes all of `bytes` to `fd` (retrying short writes and interruptions);
// false with errno set on failure.
bool write_fully(int fd, std::string_view bytes);

// Reads a whole file; throws std::runtime_error with the system's reason.
std::string read_file(const std::filesystem::path& path);

// A file's content with its identity (device, inode, size and modification
// time), which changes whenever the file is replaced or written.
struct FileSnapshot {
  std::string content;
  std::string identity;
};
FileSnapshot read_file_snapshot(const std::filesystem::path& path);
// The identity of the file at `path` now; empty when there is none.
std::string file_identity(const std::filesystem::path& path);

// Writes `content` to a temporary file in the target's folder, flushes it to
// disk and renames it over `path`, so a crash or a full disk never leaves a
// truncated file where a good one was. Throws std::runtime_error on failure
// (the target is then untouched).
void write_file_atomically(const std::filesystem::path& path, std::string_view content);

// The streaming form of write_file_atomically: pieces are appended to a
// temporary file beside `path`, which commit() flushes and renames over it.
// Destroyed without a commit, the temporary file is removed and the target
// stays untouched. Failures throw std::system_error naming `path`.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void append(std::string_view piece);
  void commit();

 private:
  void flush_buffer();
  void write_all(std::string_view bytes);
  void discard();

  std::filesystem::path path_;
  std::string temporary_;
  std::string buffer_;
  int fd_ = -1;
};

// A new, empty temporary file in the folder of `path`, named after it
// (".<name>.pw-tmp-XXXXXX"), open for writing. Throws std::runtime_error.
// Before the first one in a folder, leftovers of earlier processes (a crash
// mid-write) are removed from that folder.
struct TemporaryFile {
  int fd = -1;
  std::string path;
};
TemporaryFile create_temporary_beside(const std::filesystem::path& path);

// Whether a file name is one of ours that no one should see: a temporary
// file of an atomic write, or a journal beside the file it belongs to.
bool is_transient_file_name(std::string_view name);
// True for the name of a folder the server keeps its own work in beside a
// document (a volume's finished pages: ".<stem>.pw-volume"): never shown.
bool is_work_folder_name(std::string_view name);

// ".<name>.pw-journal" beside `path`.
std::filesystem::path journal_path_of(const std::filesystem::path& path);

// Removes, from `folder`, temporary files older than this process and
// journals whose file is gone. Returns how many were removed.
std::size_t remove_leftovers(const std::filesystem::path& folder);

}  // namespace pw
