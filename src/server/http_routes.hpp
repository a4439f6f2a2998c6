#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

// The Content-Type for a lower-cased extension with its dot (".jpg"), or
// nullopt when the extension is not one the server knows.
std::optional<std::string_view> content_type_for(std::string_view extension);

// What a GET of a decoded request target comes to: a file to send, or an error
// status with its plain-text body.
struct HttpRoute {
  unsigned status = 200;
  std::string error_body;  // for statuses other than 200
  std::filesystem::path file;
  std::string content_type;
};

constexpr std::string_view FRONTEND_NOT_BUILT =
    "The front end has not been built yet: frontend/out is missing.";

// Workspace files under /files/ (only listed types), everything else from the
// front-end export with the .html and index.html fallbacks. Both folders are
// given resolved (resolve_path); paths that leave them are refused.
HttpRoute route_http_get(std::string_view decoded_target, const std::filesystem::path& files_dir,
                         const std::filesystem::path& frontend_dir);

// A page of a volume under /pages/<path>/<index>: <path> follows the rules
// of /files/ (inside the files folder, a plain file), <index> is digits only.
struct VolumePageRoute {
  unsigned status = 200;
  std::string error_body;  // for statuses other than 200
  std::filesystem::path volume;
  std::size_t index = 0;
};
constexpr std::string_view VOLUME_PAGES_PREFIX = "/pages/";
VolumePageRoute route_volume_page(std::string_view decoded_target,
                                  const std::filesystem::path& files_dir);

// The Content-Type of an image file by its first bytes (JPEG, PNG, WebP,
// BMP, GIF), else application/octet-stream.
std::string_view image_content_type(std::string_view bytes);

// A workspace file under /files/ opened in a few system calls: the kernel
// walks the path beneath the files folder and refuses every link, so nothing
// needs resolving first. Answers nullopt whenever it cannot serve the file on
// that footing (a link on the way, `..` above the folder, an unknown type,
// not a plain file, missing); route_http_get then decides the request as
// always, so the answer never differs from its.
struct OpenedFile {
  int fd = -1;  // the caller closes it
  std::uint64_t size = 0;
  std::string_view content_type;
};
std::optional<OpenedFile> open_workspace_file_directly(std::string_view decoded_target,
                                                       const std::filesystem::path& files_dir);

}  // namespace pw
