#pragma once

// Reading a volume: a comic archive (ZIP/CBZ, 7z/CB7, TAR/CBT, RAR/CBR), a
// PDF or a comic EPUB, as pages in reading order. Entry names are only ever
// names: everything is read in memory, never unpacked to a path.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error_codes.hpp"

namespace pw {

// A volume refused as a whole (too large, encrypted, no pages, not a volume).
class VolumeError : public CodedError {
 public:
  explicit VolumeError(const std::string& text, ErrorCode code = ErrorCode::bad_request)
      : CodedError(code, text) {}
};

// One page that cannot be read (a damaged entry); the others still can.
class VolumePageError : public CodedError {
 public:
  explicit VolumePageError(const std::string& text, ErrorCode code = ErrorCode::bad_request)
      : CodedError(code, text) {}
};

// Beyond these a volume is refused before anything is read.
struct VolumeLimits {
  std::size_t entries = 10'000;
  std::uint64_t total_bytes = 4ULL << 30;  // uncompressed, all entries together
  std::uint64_t ratio = 1'000;             // an entry's size to its compressed size
};

struct VolumePage {
  std::size_t index = 0;  // place in reading order, from 0
  std::string name;       // the entry's full name ("Chapter 1/003.jpg"; "page-0001" in a PDF)
  int width = 0;
  int height = 0;
};

// What a PDF page measures, in points, for writing pages of the same size.
struct PageSizePoints {
  double width = 0;
  double height = 0;
};

class VolumeReader {
 public:
  virtual ~VolumeReader() = default;

  // "cbz", "cb7", "cbt", "cbr", "pdf" or "epub": what the file holds,
  // whatever its name says.
  virtual std::string format() const = 0;
  virtual const std::vector<VolumePage>& pages() const = 0;
  // Entries that are not pages (ComicInfo.xml, the EPUB's own files), in
  // the archive's order, kept for a written volume.
  virtual const std::vector<std::string>& other_entries() const = 0;
  // The page's image file as stored (JPEG, PNG, WebP...); a PDF page that
  // is not one image is rendered at 300 DPI (PNG). Throws VolumePageError.
  virtual std::string page_bytes(std::size_t index) const = 0;
  // A non-page entry's bytes. Throws VolumePageError.
  virtual std::string entry_bytes(const std::string& name) const = 0;
  // A PDF page's size; zero for the other formats.
  virtual PageSizePoints page_size(std::size_t /*index*/) const { return {}; }
};

// Opens the volume, lists its pages and checks the limits (in the volume
// module; the server reaches it through VolumeLibrary). Throws
// VolumeError: "The archive is encrypted", "The PDF needs a password", "No
// pages in this volume", a limit exceeded, or a file that is no volume.
std::unique_ptr<VolumeReader> open_volume(const std::filesystem::path& file,
                                          const VolumeLimits& limits = {});

// The volume module's entry point: open_volume, the reader owned by the caller.
inline constexpr const char* VOLUME_MODULE = "pagewright_volumes.so";
inline constexpr const char* VOLUME_READER_ENTRY = "pw_make_volume_reader_v1";
using VolumeReaderEntry = VolumeReader* (*)(const std::filesystem::path& file,
                                            const VolumeLimits& limits);

// Extensions a volume file may have (lower case).
inline const std::vector<std::string> VOLUME_EXTENSIONS{".cbz", ".zip", ".cb7", ".7z",  ".cbt",
                                                        ".tar", ".cbr", ".rar", ".pdf", ".epub"};

// True for entry names with an image extension a page may have.
bool is_page_image_name(const std::string& name);

// Entry names in reading order: folder by folder (folders are chapters),
// each part compared naturally ("2" before "10"), ignoring case.
bool volume_name_less(const std::string& a, const std::string& b);

}  // namespace pw
