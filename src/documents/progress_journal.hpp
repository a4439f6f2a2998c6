#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pw {

// The translations made since a progress file was last written whole, kept
// beside it: a header line naming the one version of the file it continues
// (its identity), then one line per translation ({"i": position, "t": text}).
// Each append reaches the disk before it returns, so a checkpoint costs the
// same at any point of a book. A journal never applies to another version of
// its file: not after the file is rewritten, replaced or deleted.
class ProgressJournal {
 public:
  // Opens (or creates) the journal of `owner`; throws std::system_error.
  explicit ProgressJournal(const std::filesystem::path& owner);
  ~ProgressJournal();
  ProgressJournal(const ProgressJournal&) = delete;
  ProgressJournal& operator=(const ProgressJournal&) = delete;

  // Empties the journal, leaving only a header naming the owner as it is
  // now (just written whole). Throws std::system_error.
  void restart();
  // Appends one translation. On failure (a full disk, say) the journal is
  // left as it was and std::system_error is thrown.
  void append(std::size_t position, const std::string& translation);

 private:
  std::filesystem::path owner_;
  std::filesystem::path path_;
  int fd_ = -1;
  long long size_ = 0;
};

// Applies the journal of `owner` to `translated` (the translations the file
// holds): entries continue it in order, stopping at the first line that is
// torn, out of order or past `total`. Nothing is applied when the journal is
// missing or continues another version of the file than the one read, whose
// identity (file_identity) is `owner_identity`. Returns how many entries were applied.
std::size_t replay_journal(const std::filesystem::path& owner, const std::string& owner_identity,
                           std::size_t total, std::vector<std::string>& translated);

}  // namespace pw
