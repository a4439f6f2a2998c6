#pragma once

#include <zip.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pw {

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

// Opens a book read-only; throws EpubError naming the file and the reason.
ZipArchive open_epub_zip(const std::filesystem::path& book);

// The index of the entry `name` (matched exactly, else ignoring letter case),
// or nullopt when the container has none.
std::optional<zip_uint64_t> locate_zip_entry(zip_t* archive, const std::string& name);

// The entry's bytes, or nullopt when the container has no such entry. An
// entry larger than any real book's document is refused with EpubError.
std::optional<std::string> read_zip_entry(zip_t* archive, const std::string& name);

}  // namespace pw
