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

namespace pw {

class VolumeLibrary {
 public:
  using Opener = std::function<std::unique_ptr<VolumeReader>(const std::filesystem::path&,
                                                             const VolumeLimits&)>;
  // The product's: open_volume in the volume module, found in `search`.
  static Opener module_opener();

  explicit VolumeLibrary(Opener opener = module_opener(), std::size_t kept = 4)
      : opener_(std::move(opener)), kept_(kept) {}

  // The volume as it is on disk now: a cached reader while the file's size
  // and modification time are unchanged. Throws VolumeError,
  // ModuleLoadError, or filesystem errors for a missing file.
  std::shared_ptr<const VolumeReader> open(const std::filesystem::path& file);

 private:
  struct Entry {
    std::filesystem::path file;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;
    std::shared_ptr<const VolumeReader> reader;
  };
  Opener opener_;
  std::size_t kept_;
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace pw
