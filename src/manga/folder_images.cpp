/*
 * Collects the page images of a folder in the order a reader expects, filtering directory entries
 * by type, extension and name before sorting them.
 */
#include "manga/folder_images.hpp"

#include <algorithm>
#include <cctype>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "documents/output_names.hpp"

namespace pw {

namespace fs = std::filesystem;

// Only the path's side is lowered, so "A.PNG" matches ".png", but the list itself must hold
// lower-case extensions with their dot.
bool has_extension_in(const fs::path& path, const std::vector<std::string>& extensions) {
  const std::string extension = to_lower_utf8(path.extension().string());
  return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

std::vector<fs::path> list_folder_image_files(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    // With an error code, an entry that can't be examined is skipped instead of ending the
    // listing.
    if (!entry.is_regular_file(ec)) continue;
    if (has_extension_in(entry.path(), FOLDER_IMAGE_EXTENSIONS) && !is_page_output(entry.path()))
      files.push_back(entry.path());
  }
  // Keys are built once per file, not at each comparison.
  std::vector<std::pair<std::vector<NaturalKeyPart>, fs::path>> keyed;
  for (auto& file : files) keyed.emplace_back(natural_sort_key(file.filename().string()), file);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  files.clear();
  for (auto& [key, file] : keyed) files.push_back(std::move(file));
  return files;
}

}  // namespace pw
