// 7z, TAR and RAR comic archives (and ZIPs without a usable directory)
// through libarchive. These are read as streams: a page is found by walking
// the entries' headers from the start.

#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <optional>

#include "page_common/image_size.hpp"
#include "volumes/volume_formats.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveFree>;

// Each word lacks its first letter so that "Encrypted" and "encrypted" both match. A null message
// becomes empty text and matches nothing.
bool mentions_encryption(const char* message) {
  const std::string text = message ? message : "";
  return text.find("ncrypt") != std::string::npos || text.find("assphrase") != std::string::npos ||
         text.find("assword") != std::string::npos;
}

std::string error_of(archive* a) {
  const char* message = archive_error_string(a);
  return message ? message : "unknown error";
}

// Gives back an open archive standing before its first header. A failed open becomes a
// VolumeError, worded for encryption when libarchive's message speaks of it, otherwise
// unsupported_type with the message.
Archive open_stream(const fs::path& file, bool zip_stream) {
  Archive a(archive_read_new());
  // Only the filters libarchive does itself: "all" may start outside programs.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_bzip2(a.get());
  archive_read_support_filter_xz(a.get());
  archive_read_support_filter_lzma(a.get());
  archive_read_support_filter_zstd(a.get());
  archive_read_support_format_7zip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  archive_read_support_format_rar(a.get());
  archive_read_support_format_rar5(a.get());
  if (zip_stream) archive_read_support_format_zip_streamable(a.get());
  if (archive_read_open_filename(a.get(), file.c_str(), 1 << 16) != ARCHIVE_OK) {
    if (mentions_encryption(archive_error_string(a.get())))
      throw VolumeError("The archive is encrypted");
    throw VolumeError("This file is not a volume that can be read (" + error_of(a.get()) + ")",
                      ErrorCode::unsupported_type);
  }
  return a;
}

// Reads the current entry's data: at most `most` bytes (all when 0).
std::string read_data(archive* a, const std::string& name, std::size_t most) {
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    // With most at 65536 and 40000 bytes already read, the next request is for 25536; once the two
    // are equal it is 0 and the loop ends. A short read does not mean the end of the entry: only 0
    // from archive_read_data does.
    const std::size_t want = most ? std::min(sizeof buffer, most - content.size()) : sizeof buffer;
    if (want == 0) break;
    const la_ssize_t n = archive_read_data(a, buffer, want);
    if (n < 0) {
      if (mentions_encryption(archive_error_string(a)))
        throw VolumeError("The archive is encrypted");
      throw VolumePageError("The entry " + name + " cannot be read: " + error_of(a));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // Counted on the bytes really unpacked, since a header's size may be unset or wrong. The
    // content passes the limit by at most one buffer before this throws.
    if (content.size() > kMaxPageBytes)
      throw VolumePageError("The entry " + name + " is too large");
  }
  return content;
}

// The constructor walks the headers once and notes each kept entry's place; entry_bytes reopens
// the file and walks to that place again. No stream stays open between calls, so each read has a
// handle of its own.
class ArchiveVolume final : public EntryVolume {
 public:
  ArchiveVolume(const fs::path& file, const VolumeLimits& limits, bool zip_stream)
      : file_(file), zip_stream_(zip_stream) {
    const Utf8Names names;
    std::error_code ec;
    const std::uint64_t archive_size = fs::file_size(file, ec);
    Archive a = open_stream(file, zip_stream);
    std::uint64_t total = 0;
    std::size_t position = 0;
    archive_entry* entry = nullptr;
    for (;; ++position) {
      const int status = archive_read_next_header(a.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      // ARCHIVE_WARN still comes with a usable entry, so just the codes below it, failed and
      // fatal, end the listing.
      if (status < ARCHIVE_WARN) {
        if (mentions_encryption(archive_error_string(a.get())))
          throw VolumeError("The archive is encrypted");
        // A damaged or cut archive: what came before the damage is kept.
        if (position == 0)
          throw VolumeError(
              "This file is not a volume that can be read (" + error_of(a.get()) + ")",
              ErrorCode::unsupported_type);
        break;
      }
      format_ = archive_format(a.get());
      // Folders, links and duplicates count towards the limit too, because the check comes before
      // they are skipped.
      check_entry_count(position + 1, limits);
      if (archive_entry_is_encrypted(entry)) throw VolumeError("The archive is encrypted");
      if (archive_entry_filetype(entry) != AE_IFREG) continue;  // folders, links
      const char* utf8 = archive_entry_pathname_utf8(entry);
      const char* raw = archive_entry_pathname(entry);
      std::string name = utf8 ? utf8 : raw ? raw : "";
      while (name.starts_with("./")) name.erase(0, 2);
      // A repeated name keeps its first entry. The skipped one still advances position, as
      // entry_bytes counts headers, not kept names.
      if (name.empty() || positions_.contains(name)) continue;
      if (archive_entry_size_is_set(entry)) {
        const auto size =
            static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        // Declared sizes are added up and checked before any data of the entry is unpacked. A
        // negative size has become 0 by now, so it cannot lower the total.
        total += size;
        check_sizes(total, limits);
        // The whole archive is an upper bound on any entry's compressed size.
        check_ratio(name, size, archive_size, limits);
      }
      // Noted for pages and other entries alike, so entry_bytes finds both. With a folder first
      // and ./a.jpg next, a.jpg gets 1.
      positions_[name] = position;
      if (!is_page_image_name(name)) {
        others_.push_back(name);
        continue;
      }
      VolumePage page{.name = name};
      try {
        // The header bytes must be read now, while this entry is the current one. An unknown size
        // leaves width and height as they were, and the next header call skips the unread rest.
        if (const std::optional<ImageSize> size =
                image_size_of(read_data(a.get(), name, kHeaderBytes))) {
          page.width = static_cast<int>(size->width);
          page.height = static_cast<int>(size->height);
        }
      } catch (const VolumePageError&) {
        // Damaged: listed, and it fails when it is read.
      }
      pages_.push_back(std::move(page));
    }
    sort_pages(pages_);
    refuse_without_pages(pages_);
  }

  std::string format() const override {
    // The mask drops the variant bits, so the different TAR flavours all end in the default.
    switch (format_ & ARCHIVE_FORMAT_BASE_MASK) {
      case ARCHIVE_FORMAT_7ZIP:
        return "cb7";
      case ARCHIVE_FORMAT_RAR:
      case ARCHIVE_FORMAT_RAR_V5:
        return "cbr";
      case ARCHIVE_FORMAT_ZIP:
        return "cbz";
      default:
        return "cbt";
    }
  }
  std::string entry_bytes(const std::string& name) const override {
    const auto found = positions_.find(name);
    if (found == positions_.end()) throw VolumePageError("No entry " + name);
    const Utf8Names names;
    Archive a = open_stream(file_, zip_stream_);
    archive_entry* entry = nullptr;
    // The bound is inclusive: for place 1 it reads headers 0 and 1 and leaves the stream at the
    // wanted entry's data.
    for (std::size_t position = 0; position <= found->second; ++position) {
      const int status = archive_read_next_header(a.get(), &entry);
      if (status == ARCHIVE_EOF)  // the file changed since it was listed
        throw VolumePageError("The entry " + name + " is no longer in the volume");
      if (status < ARCHIVE_WARN)
        throw VolumePageError("The entry " + name + " cannot be read: " + error_of(a.get()));
    }
    return read_data(a.get(), name, 0);
  }

 private:
  fs::path file_;
  bool zip_stream_;
  int format_ = 0;
  std::map<std::string, std::size_t> positions_;  // entry name: its place among the headers
};

}  // namespace

std::unique_ptr<VolumeReader> open_archive_volume(const fs::path& file, const VolumeLimits& limits,
                                                  bool zip_stream) {
  return std::make_unique<ArchiveVolume>(file, limits, zip_stream);
}

}  // namespace pw
