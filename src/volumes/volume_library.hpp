#pragma once

// The server's way to volumes: opens them through the volume module (so an
// idle server maps none of the archive and PDF libraries) and keeps the
// last few open, so paging through a volume reads its listing once.

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "volumes/volume_reader.hpp"
#include "volumes/volume_writer.hpp"

namespace pw {

class VolumeLibrary {
 public:
  using Opener = std::function<std::unique_ptr<VolumeReader>(const std::filesystem::path&,
                                                             const VolumeLimits&)>;
  using Writer =
      std::function<void(const std::filesystem::path& output, const std::string& format,
                         std::vector<VolumeOutputEntry> entries, const std::string& language)>;
  // The product's: open_volume and write_volume in the volume module.
  static Opener module_opener();
  static Writer module_writer();

  explicit VolumeLibrary(Opener opener = module_opener(), std::size_t kept = 4,
                         Writer writer = module_writer())
      : opener_(std::move(opener)), writer_(std::move(writer)), kept_(kept) {}

  // The volume as it is on disk now: a cached reader while the file's size
  // and modification time are unchanged. Throws VolumeError,
  // ModuleLoadError, or filesystem errors for a missing file.
  std::shared_ptr<const VolumeReader> open(const std::filesystem::path& file);

  // Writes a volume (see write_volume). Blocking.
  void write(const std::filesystem::path& output, const std::string& format,
             std::vector<VolumeOutputEntry> entries, const std::string& language) const {
    writer_(output, format, std::move(entries), language);
  }

 private:
  struct Entry {
    std::filesystem::path file;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;
    std::shared_ptr<const VolumeReader> reader;
  };
  Opener opener_;
  Writer writer_;
  std::size_t kept_;
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace pw
