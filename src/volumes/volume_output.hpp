#pragma once

// What goes into a translated volume: each page as finished in the work
// folder, else byte for byte as in the source (a page without text, a page
// that failed), and the source's other entries (ComicInfo.xml...).

#include <memory>
#include <vector>

#include "volumes/volume_progress.hpp"
#include "volumes/volume_reader.hpp"
#include "volumes/volume_writer.hpp"

namespace pw {

// The entries in writing order: the archive's other entries first, then
// the pages in reading order. A comic EPUB's own files stay behind: only
// its pages make a volume. Bytes are read as each entry is written; a
// damaged source entry that cannot be read gives none, and is left out.
std::vector<VolumeOutputEntry> translated_volume_entries(
    const std::shared_ptr<const VolumeReader>& volume, const VolumeProgress& progress);

}  // namespace pw
