#include "volumes/volume_output.hpp"

#include "core/files.hpp"

namespace pw {

namespace fs = std::filesystem;

std::vector<VolumeOutputEntry> translated_volume_entries(
    const std::shared_ptr<const VolumeReader>& volume, const VolumeProgress& progress) {
  std::vector<VolumeOutputEntry> entries;
  if (volume->format() != "epub")
    for (const std::string& name : volume->other_entries())
      entries.push_back({.name = name,
                         .page = false,
                         .load = [volume, name] { return volume->entry_bytes(name); }});
  std::error_code ec;
  for (const VolumePage& page : volume->pages()) {
    const std::size_t index = page.index;
    VolumeOutputEntry entry{.name = page.name, .size = volume->page_size(index)};
    const fs::path finished = progress.page_file(index);
    if (fs::is_regular_file(finished, ec))
      entry.load = [finished] { return read_file(finished); };
    else
      entry.load = [volume, index] { return volume->page_bytes(index); };
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace pw
