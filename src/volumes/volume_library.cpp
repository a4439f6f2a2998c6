/*
 * Keeps a short list of open readers, matched by path, size and modification time. On a miss, open
 * calls the opener outside the lock, then locks again to put the new reader in front and drop the
 * oldest beyond kept_. Readers are shared, so a dropped one lives on while a caller holds it.
 */
#include "volumes/volume_library.hpp"

#include "core/module_loader.hpp"

namespace pw {

namespace fs = std::filesystem;

VolumeLibrary::Opener VolumeLibrary::module_opener() {
  return [](const fs::path& file, const VolumeLimits& limits) {
    const auto entry = reinterpret_cast<VolumeReaderEntry>(
        module_entry_point(VOLUME_MODULE, VOLUME_READER_ENTRY, "reading volumes"));
    return std::unique_ptr<VolumeReader>(entry(file, limits));
  };
}

VolumeLibrary::Writer VolumeLibrary::module_writer() {
  return [](const fs::path& output, const std::string& format,
            std::vector<VolumeOutputEntry> entries, const std::string& language) {
    const auto entry = reinterpret_cast<VolumeWriterEntry>(
        module_entry_point(VOLUME_MODULE, VOLUME_WRITER_ENTRY, "writing volumes"));
    entry(output, format, std::move(entries), language);
  };
}

std::shared_ptr<const VolumeReader> VolumeLibrary::open(const fs::path& file) {
  // Taken before opening: if the file is rewritten meanwhile, the stored values are the old ones
  // and the next open misses.
  const std::uintmax_t size = fs::file_size(file);
  const fs::file_time_type written = fs::last_write_time(file);
  {
    const std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->file != file) continue;
      if (it->size == size && it->written == written) {
        entries_.splice(entries_.begin(), entries_, it);
        return it->reader;
      }
      // The loop must end here, as erase leaves the iterator invalid.
      entries_.erase(it);
      break;
    }
  }
  // Opened outside the lock: a large volume's listing takes a while.
  std::shared_ptr<const VolumeReader> reader = opener_(file, VolumeLimits{});
  const std::lock_guard lock(mutex_);
  entries_.push_front(Entry{.file = file, .size = size, .written = written, .reader = reader});
  while (entries_.size() > kept_) entries_.pop_back();
  return reader;
}

}  // namespace pw
