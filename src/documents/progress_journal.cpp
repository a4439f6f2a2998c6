#include "documents/progress_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/files.hpp"
#include "core/json.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

constexpr int kFormat = 1;

// Named after the journal's file, which is what the user knows.
std::system_error failure(const fs::path& path) {
  return io_failure("Could not write", path);
}

std::string header_line(const std::string& owner_identity) {
  Json header = Json::object();
  header["journal"] = kFormat;
  header["file"] = owner_identity;
  return header.dump() + "\n";
}

// Writes all of `bytes` at the end of the file and flushes it to disk.
bool write_through(int fd, std::string_view bytes) {
  return write_fully(fd, bytes) && ::fdatasync(fd) == 0;
}

}  // namespace

ProgressJournal::ProgressJournal(const fs::path& owner)
    : owner_(owner), path_(journal_path_of(owner)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) throw failure(owner_);
  size_ = ::lseek(fd_, 0, SEEK_END);
}

ProgressJournal::~ProgressJournal() {
  if (fd_ >= 0) ::close(fd_);
}

void ProgressJournal::restart() {
  if (::ftruncate(fd_, 0) != 0) throw failure(owner_);
  size_ = 0;
  const std::string header = header_line(file_identity(owner_));
  if (!write_through(fd_, header)) {
    const std::system_error error = failure(owner_);
    (void)::ftruncate(fd_, 0);  // no header: the journal counts as empty
    throw error;
  }
  size_ = static_cast<long long>(header.size());
}

void ProgressJournal::append(std::size_t position, const std::string& translation) {
  Json entry = Json::object();
  entry["i"] = position;
  entry["t"] = translation;
  const std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (size_ == 0) restart();  // a failed restart left no header
  if (!write_through(fd_, line)) {
    const std::system_error error = failure(owner_);
    (void)::ftruncate(fd_, size_);  // a torn line would end every later replay early
    throw error;
  }
  size_ += static_cast<long long>(line.size());
}

std::size_t replay_journal(const fs::path& owner, const std::string& owner_identity,
                           std::size_t total, std::vector<std::string>& translated) {
  std::string content;
  try {
    content = read_file(journal_path_of(owner));
  } catch (const std::exception&) {
    return 0;  // no journal: everything is in the file
  }
  std::size_t applied = 0;
  std::size_t line_start = 0;
  bool header_seen = false;
  for (std::size_t end; (end = content.find('\n', line_start)) != std::string::npos;
       line_start = end + 1) {
    const Json line =
        Json::parse(std::string_view(content).substr(line_start, end - line_start), nullptr, false);
    if (!line.is_object()) break;
    if (!header_seen) {
      if (owner_identity.empty() || line != Json::parse(header_line(owner_identity))) break;
      header_seen = true;
      continue;
    }
    const auto position = line.find("i");
    const auto text = line.find("t");
    if (position == line.end() || text == line.end() || !position->is_number_unsigned() ||
        !text->is_string())
      break;
    const std::size_t index = position->get<std::size_t>();
    if (index < translated.size()) continue;  // already written whole before a crash
    if (index != translated.size() || index >= total) break;
    translated.push_back(text->get<std::string>());
    ++applied;
  }
  return applied;
}

}  // namespace pw
