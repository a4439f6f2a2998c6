#pragma once

// The readers behind open_volume, one per kind of file, and what they share.

#include <locale.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "volumes/volume_reader.hpp"

namespace pw {

// A ZIP file: a comic archive, or a comic EPUB (every spine document shows
// one image) when its mimetype says EPUB. A ZIP whose directory is damaged
// is read entry by entry instead.
std::unique_ptr<VolumeReader> open_zip_volume(const std::filesystem::path& file,
                                              const VolumeLimits& limits);
// 7z, TAR (plain or compressed) and RAR through libarchive; ZIP too when
// `zip_stream` is set (read from its entries' own headers).
std::unique_ptr<VolumeReader> open_archive_volume(const std::filesystem::path& file,
                                                  const VolumeLimits& limits,
                                                  bool zip_stream = false);
std::unique_ptr<VolumeReader> open_pdf_volume(const std::filesystem::path& file,
                                              const VolumeLimits& limits);

// What the readers share: the listing, kept by each reader as it makes it.
class ListedVolume : public VolumeReader {
 public:
  const std::vector<VolumePage>& pages() const override { return pages_; }
  const std::vector<std::string>& other_entries() const override { return others_; }

 protected:
  std::vector<VolumePage> pages_;
  std::vector<std::string> others_;
};

// A volume of named entries, where a page is the image file of its entry.
class EntryVolume : public ListedVolume {
 public:
  std::string page_bytes(std::size_t index) const override {
    if (index >= pages_.size()) throw VolumePageError("No page " + std::to_string(index));
    return entry_bytes(pages_[index].name);
  }
};

// The extension of an entry's name with its dot ("Ch 1/003.JPG" gives
// ".JPG"), or empty.
std::string entry_extension(const std::string& name);

// Puts pages in reading order (volume_name_less) and numbers them.
void sort_pages(std::vector<VolumePage>& pages);
// Throw VolumeError when a limit is exceeded.
void check_entry_count(std::size_t count, const VolumeLimits& limits);
void check_sizes(std::uint64_t total, const VolumeLimits& limits);
void check_ratio(const std::string& name, std::uint64_t size, std::uint64_t compressed,
                 const VolumeLimits& limits);
void refuse_without_pages(const std::vector<VolumePage>& pages);

// Entry names in UTF-8 while it lives, on this thread only: libarchive
// converts 7z and RAR names (and the names it writes) through the thread's
// locale, and the process keeps the "C" locale the OCR engine needs.
class Utf8Names {
 public:
  Utf8Names();
  ~Utf8Names();
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_;
};

// The most a single page's file may hold.
inline constexpr std::uint64_t kMaxPageBytes = 512ULL << 20;
// How much of a page's file is read to learn its size.
inline constexpr std::size_t kHeaderBytes = 64 << 10;

}  // namespace pw
