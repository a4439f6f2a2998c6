#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "handlers/manga_module.hpp"
#include "handlers/requests.hpp"
#include "server/connection.hpp"
#include "volumes/volume_library.hpp"

namespace pw {

// The volume a workspace path names; a refusal when it is outside the
// workspace, missing or not a volume.
struct VolumeTarget {
  std::filesystem::path file;
  Refusal refusal{};
};
VolumeTarget resolve_volume(const MangaModule& module, const std::string& path);

// Volumes (comic archives, PDFs, comic EPUBs) in the workspace: their pages.
class MangaVolumes {
 public:
  MangaVolumes(MangaModule& module, std::shared_ptr<VolumeLibrary> library)
      : module_(module), library_(std::move(library)) {}

  // volume_pages {path, format, pages: [{index, name, width, height}]}, or
  // volume_error {path, error, code}.
  Awaitable<void> list_pages(const ConnectionPtr& connection, VolumePathRequest request);

 private:
  MangaModule& module_;
  std::shared_ptr<VolumeLibrary> library_;
};

}  // namespace pw
