/*
 * Picks a reader from the file's first bytes and holds the rules that readers share. While listing
 * its entries a reader passes counts and sizes to the check functions, which throw VolumeError at
 * the first limit passed. It tells pages from other entries by extension and, where names decide
 * the order, calls sort_pages, which rests on volume_name_less. refuse_without_pages comes last,
 * once the list is complete.
 */
#include "volumes/volume_reader.hpp"

#include <algorithm>
#include <fstream>

#include "core/natural_order.hpp"
#include "core/text.hpp"
#include "volumes/volume_formats.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> parts_of(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "Chapter 1/003.jpg" gives "Chapter 1" and "003.jpg"; a name without a slash gives itself, so
  // the list is never empty and its last part is the file.
  for (std::size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1)
    parts.push_back(name.substr(start, slash - start));
  parts.push_back(name.substr(start));
  return parts;
}

std::string file_start(const fs::path& file, std::size_t bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw VolumeError("The volume cannot be opened", ErrorCode::not_found);
  std::string start(bytes, '\0');
  in.read(start.data(), static_cast<std::streamsize>(bytes));
  // A file shorter than asked puts the stream in a failed state, yet gcount() still tells what
  // came, so a tiny file gives a short string and not an error.
  start.resize(static_cast<std::size_t>(in.gcount()));
  return start;
}

}  // namespace

std::string entry_extension(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  // A dot before the last slash belongs to a folder: "vol.1/003" has no extension, while
  // "vol.1/003.jpg" gives ".jpg", dot included.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return name.substr(dot);
}

bool is_page_image_name(const std::string& name) {
  const std::string ext = to_lower_utf8(entry_extension(name));
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp" || ext == ".bmp";
}

bool volume_name_less(const std::string& a, const std::string& b) {
  const std::vector<std::string> left = parts_of(a);
  const std::vector<std::string> right = parts_of(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    // A page beside chapter folders comes before them (covers, credits).
    const bool left_is_file = i + 1 == left.size();
    const bool right_is_file = i + 1 == right.size();
    // For "cover.jpg" and "Chapter 1/003.jpg" the first part is a file on one side and a folder on
    // the other, so the cover wins before any key is compared.
    if (left_is_file != right_is_file) return left_is_file;
    const auto left_key = natural_sort_key(left[i]);
    const auto right_key = natural_sort_key(right[i]);
    if (left_key != right_key) return left_key < right_key;
  }
  if (left.size() != right.size()) return left.size() < right.size();
  // Names whose keys match throughout are told apart by their raw bytes, so two different names
  // never tie.
  return a < b;
}

std::unique_ptr<VolumeReader> open_volume(const fs::path& file, const VolumeLimits& limits) {
  const std::string start = file_start(file, 512);
  if (start.starts_with("%PDF-")) return open_pdf_volume(file, limits);
  if (start.starts_with("PK\x03\x04") || start.starts_with("PK\x05\x06"))
    return open_zip_volume(file, limits);
  return open_archive_volume(file, limits);
}

// Switches the locale of the calling thread alone, so the object must be destroyed on that thread.
// previous_ depends on utf8_, which must be initialised first; when newlocale fails, both are null
// and nothing changes.
Utf8Names::Utf8Names()
    : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))),
      previous_(utf8_ ? uselocale(utf8_) : static_cast<locale_t>(nullptr)) {}

Utf8Names::~Utf8Names() {
  if (!utf8_) return;
  // The thread has to leave the locale before it is freed: freeing one in use is undefined.
  uselocale(previous_);
  freelocale(utf8_);
}

void sort_pages(std::vector<VolumePage>& pages) {
  std::stable_sort(pages.begin(), pages.end(), [](const VolumePage& a, const VolumePage& b) {
    return volume_name_less(a.name, b.name);
  });
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i].index = i;
}

void check_entry_count(std::size_t count, const VolumeLimits& limits) {
  if (count > limits.entries)
    throw VolumeError("The volume has more than " + std::to_string(limits.entries) + " entries",
                      ErrorCode::too_large);
}

void check_sizes(std::uint64_t total, const VolumeLimits& limits) {
  if (total > limits.total_bytes)
    throw VolumeError("The volume holds more than " + std::to_string(limits.total_bytes >> 30) +
                          " GiB uncompressed",
                      ErrorCode::too_large);
}

void check_ratio(const std::string& name, std::uint64_t size, std::uint64_t compressed,
                 const VolumeLimits& limits) {
  // Small entries that compress well (blank XML) are harmless; a bomb is large.
  constexpr std::uint64_t kHarmless = 1 << 20;
  // The division drops the fraction and equality passes: with a limit of 1000, 50,000,000 bytes
  // packed into 50,000 pass, but into 49,000 (1020) they are refused. A compressed size of 0
  // counts as 1 to avoid dividing by zero.
  if (size > kHarmless && size / std::max<std::uint64_t>(compressed, 1) > limits.ratio)
    throw VolumeError(
        "The entry " + name + " is compressed more than " + std::to_string(limits.ratio) + ":1",
        ErrorCode::too_large);
}

void refuse_without_pages(const std::vector<VolumePage>& pages) {
  if (pages.empty()) throw VolumeError("No pages in this volume", ErrorCode::unsupported_type);
}

}  // namespace pw
