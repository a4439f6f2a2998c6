#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/natural_order.hpp"

namespace pw {

// Extensions of the pages a folder batch takes (compared in lower case).
inline const std::vector<std::string> FOLDER_IMAGE_EXTENSIONS{".png", ".jpeg", ".jpg", ".webp"};
// Extensions a single-image job takes.
inline const std::vector<std::string> IMAGE_EXTENSIONS{".bmp", ".jpg", ".jpeg", ".avif",
                                                       ".gif", ".png", ".webp"};

bool has_extension_in(const std::filesystem::path& path,
                      const std::vector<std::string>& extensions);

// The regular files directly inside `folder` with a folder-batch extension,
// leaving out our own page outputs, in natural order (stable for equal keys).
// Throws std::filesystem errors.
std::vector<std::filesystem::path> list_folder_image_files(const std::filesystem::path& folder);

}  // namespace pw
