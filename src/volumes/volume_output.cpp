/*
 * Builds the list of entries for a translated volume without reading their bytes: each entry
 * carries a load function that does so later. Those that read from the source capture the shared
 * volume pointer, which keeps the reader alive until then. A VolumePageError while loading is
 * logged and gives an empty string; other errors pass through.
 */
#include "volumes/volume_output.hpp"

#include <spdlog/spdlog.h>

#include "core/files.hpp"

namespace pw {

namespace fs = std::filesystem;

std::vector<VolumeOutputEntry> translated_volume_entries(
    const std::shared_ptr<const VolumeReader>& volume, const VolumeProgress& progress) {
  std::vector<VolumeOutputEntry> entries;
  if (volume->format() != "epub")
    for (const std::string& name : volume->other_entries())
      entries.push_back({.name = name, .page = false, .load = [volume, name]() -> std::string {
                           try {
                             return volume->entry_bytes(name);
                           } catch (const VolumePageError& e) {
                             // A damaged ComicInfo.xml or thumbnail costs the volume nothing.
                             spdlog::warn("{} is left out of the translated volume: {}", name,
                                          e.what());
                             return {};
                           }
                         }});
  std::error_code ec;
  for (const VolumePage& page : volume->pages()) {
    const std::size_t index = page.index;
    VolumeOutputEntry entry{.name = page.name, .size = volume->page_size(index)};
    // Chosen now, not when load runs: a page finished after this call still comes from the source.
    // A path that cannot be checked counts as unfinished.
    const fs::path finished = progress.page_file(index);
    if (fs::is_regular_file(finished, ec))
      entry.load = [finished] { return read_file(finished); };
    else
      entry.load = [volume, index]() -> std::string {
        try {
          return volume->page_bytes(index);
        } catch (const VolumePageError& e) {
          // A damaged page (it failed, and was reported): there is nothing to keep of it.
          spdlog::warn("Page {} is left out of the translated volume: {}", index + 1, e.what());
          return {};
        }
      };
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace pw
