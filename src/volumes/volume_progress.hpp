#pragma once

// Where a volume's translation stands, kept beside it so that a cancelled or
// killed run goes on from the first unfinished page: the progress file
// <stem>_translation_progress.json, and the work folder .<stem>.pw-volume/
// holding each finished page and its page document.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace pw {

std::filesystem::path volume_progress_path(const std::filesystem::path& volume);
std::filesystem::path volume_work_folder(const std::filesystem::path& volume);
// <stem>_translated.cbz, .pdf, or the folder <stem>_translated.
std::filesystem::path volume_output_path(const std::filesystem::path& volume,
                                         const std::string& output_format);

// A finished page's image in the work folder, and its page document.
std::filesystem::path volume_page_file(const std::filesystem::path& volume, std::size_t index);
std::filesystem::path volume_page_document_file(const std::filesystem::path& volume,
                                                std::size_t index);

enum class VolumePageStatus { pending, translated, unchanged, failed };

class VolumeProgress {
 public:
  // The progress of `volume` when its file belongs to this volume as it is
  // now (same size, modification time and page count); else a fresh start,
  // with the work folder emptied. The format of the output may change
  // between runs: the pages stay done. Throws VolumeError (busy) when the
  // progress beside it is another volume's of the same stem (Vol 1.pdf
  // beside Vol 1.cbz), which is never removed.
  static VolumeProgress open(const std::filesystem::path& volume, std::size_t pages);
  // The progress kept for the volume as it is now (of `pages` pages when
  // given), changing nothing; none when there is none, or it belongs to
  // another version of the volume. Throws as open() does.
  static std::optional<VolumeProgress> find(const std::filesystem::path& volume,
                                            std::optional<std::size_t> pages = std::nullopt);

  std::size_t total() const { return pages_.size(); }
  VolumePageStatus status(std::size_t index) const { return pages_.at(index); }
  // Pages translated or left unchanged (failed ones are tried again).
  std::size_t completed() const;
  // The first page not done yet, or total() when all are.
  std::size_t first_unfinished() const;

  // Records a page and writes the file (atomically) before returning.
  void mark(std::size_t index, VolumePageStatus status);

  // The finished page's image and page document in the work folder.
  std::filesystem::path page_file(std::size_t index) const {
    return volume_page_file(volume_, index);
  }
  std::filesystem::path page_document_file(std::size_t index) const {
    return volume_page_document_file(volume_, index);
  }

  // Removes the progress file and the work folder.
  void remove() const;

 private:
  VolumeProgress(std::filesystem::path volume, std::string identity,
                 std::vector<VolumePageStatus> pages)
      : volume_(std::move(volume)), identity_(std::move(identity)), pages_(std::move(pages)) {}
  void save() const;

  std::filesystem::path volume_;
  std::string identity_;  // the volume's size and modification time when the run began
  std::vector<VolumePageStatus> pages_;
};

}  // namespace pw
