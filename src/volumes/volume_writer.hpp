#pragma once

// Writing a translated volume: a CBZ (ZIP, pages stored as they are), a PDF
// (each page's JPEG embedded as it is) or a folder of pages. Every output is
// written to a temporary file beside it and renamed into place once whole,
// so a half-written volume never replaces a good one.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "volumes/volume_reader.hpp"

namespace pw {

// One entry of a written volume, in the order it is written: a page's image
// file, or another entry kept from the source (ComicInfo.xml).
struct VolumeOutputEntry {
  std::string name;     // the source's name; made safe before it is written
  std::string bytes{};  // the file as it goes in, unless `load` gives it
  bool page = true;
  PageSizePoints size{};  // a PDF page's size; zero: from the image at 200 DPI
  // Reads the bytes when the entry is written, so that a long volume is
  // never held in memory whole. An entry that loads as nothing is left out.
  std::function<std::string()> load{};
};

// A name safe to write into an archive: no absolute path, no "." or ".."
// parts, forward slashes; empty when nothing is left of it.
std::string safe_entry_name(const std::string& name);

// The ComicInfo.xml with its LanguageISO set to `language` (a code, "fr"),
// added when it has none; the text as it was when it does not parse.
std::string with_language(const std::string& comic_info, const std::string& language);

// ZIP with every image stored, other entries deflated, in the given order.
// Names are made safe and kept unique. Throws std::runtime_error.
void write_cbz(const std::filesystem::path& output, const std::vector<VolumeOutputEntry>& entries);

// One PDF page per page entry (other entries are left out): JPEG pages
// embedded byte for byte, others as lossless images. Throws
// std::runtime_error, VolumePageError for a page that cannot be decoded.
void write_pdf(const std::filesystem::path& output, const std::vector<VolumeOutputEntry>& entries);

// The entries as files under `folder` (made, with chapter folders, under
// their safe names), each written atomically; files of an earlier write
// that this one did not make are removed, so the folder holds this volume
// and nothing else.
void write_volume_folder(const std::filesystem::path& folder,
                         const std::vector<VolumeOutputEntry>& entries);

// Writes `entries` as `format` ("cbz", "pdf" or "folder") at `output`, a
// ComicInfo.xml given `language` as its LanguageISO (unless empty).
void write_volume(const std::filesystem::path& output, const std::string& format,
                  std::vector<VolumeOutputEntry> entries, const std::string& language);

// The volume module's entry point for write_volume.
inline constexpr const char* VOLUME_WRITER_ENTRY = "pw_write_volume_v1";
using VolumeWriterEntry = void (*)(const std::filesystem::path& output, const std::string& format,
                                   std::vector<VolumeOutputEntry> entries,
                                   const std::string& language);

}  // namespace pw
