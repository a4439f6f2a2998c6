/*
 * Reads single entries of an EPUB container into memory through libzip. A caller opens the book
 * once and passes the raw handle to each read, which looks up the entry's index and then works by
 * that index. An absent entry comes back as nullopt, while one that cannot be opened, read or kept
 * within the size limit throws, so callers can tell the two apart.
 */
#include "documents/zip_archive.hpp"

#include "documents/epub_reader.hpp"

namespace pw {

namespace {

// No document of a real book comes near this; a larger entry is a broken or
// hostile container and is refused before it is inflated into memory.
constexpr zip_uint64_t kMaxEntryBytes = 256ull << 20;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

ZipArchive open_epub_zip(const std::filesystem::path& book) {
  int code = 0;
  zip_t* archive = zip_open(book.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string because zip_error_fini may free the text that zip_error_strerror
    // returned.
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw EpubError("Could not open EPUB " + book.filename().string() + ": " + reason);
  }
  return ZipArchive(archive);
}

std::optional<zip_uint64_t> locate_zip_entry(zip_t* archive, const std::string& name) {
  zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
  if (index < 0) index = zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  return static_cast<zip_uint64_t>(index);
}

std::optional<std::string> read_zip_entry(zip_t* archive, const std::string& name) {
  const std::optional<zip_uint64_t> index = locate_zip_entry(archive, name);
  if (!index) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, *index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
      stat.size > kMaxEntryBytes)
    throw EpubError("EPUB entry " + name + " is too large");
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, *index, 0));
  if (!file) throw EpubError("Could not read " + name + ": " + zip_strerror(archive));
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) throw EpubError("Could not read " + name + ": " + zip_file_strerror(file.get()));
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // The declared size may be missing or wrong, so the bytes really inflated are counted too. The
    // content passes the limit by at most one 65,536-byte buffer before this throws.
    if (content.size() > kMaxEntryBytes) throw EpubError("EPUB entry " + name + " is too large");
  }
  return content;
}

}  // namespace pw
