/*
 * Turns the decoded target of an upload into a plan: a refusal with status and reason, or the path
 * to write. The text of the target is checked before the file system, and the first check that
 * fails decides the answer. The plan describes the disk as it was during the call.
 */
#include "server/http_upload.hpp"

#include <algorithm>

#include "core/paths.hpp"
#include "server/http_routes.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

UploadPlan refuse(unsigned status, std::string reason) {
  return {.status = status, .reason = std::move(reason)};
}

}  // namespace

UploadPlan plan_upload(std::string_view decoded_target, const fs::path& files_dir, bool overwrite) {
  constexpr std::string_view prefix = "/files/";
  if (!decoded_target.starts_with(prefix)) return refuse(400, "Uploads go under /files/");
  std::string_view rest = decoded_target.substr(prefix.size());
  const std::size_t slash = rest.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? "" : rest.substr(0, slash);
  // "/files/a/b.png" gives folder "a" and name "b.png"; "/files/b.png" gives an empty folder;
  // "/files/a/" gives an empty name, which is refused below.
  const std::string name(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
    return refuse(400, "The upload needs a file name");

  const ContainedPath parent = resolve_within(files_dir, folder, files_dir);
  if (!parent.path) return refuse(400, "Bad path");
  if (!parent.inside) return refuse(403, "The path leaves the workspace folder");
  const fs::path target = *parent.path / name;
  std::error_code ec;
  // Looks at the link itself rather than its target, so `present` below is true for a link as
  // well.
  const fs::file_status status = fs::symlink_status(target, ec);
  if (fs::is_symlink(status)) {
    const std::optional<fs::path> resolved = resolve_path(target);
    if (!resolved || !is_within(files_dir, *resolved))
      return refuse(403, "The path leaves the workspace folder");
  }

  std::string extension = target.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!content_type_for(extension)) return refuse(415, "This file type cannot be uploaded");

  // Follows links, unlike `status`: a link to a folder is refused here too, whatever `overwrite`
  // says.
  if (fs::is_directory(target, ec)) return refuse(409, "A folder with that name exists");
  const bool present = fs::exists(status);
  if (present && !overwrite) return refuse(409, "A file with that name exists");
  return {.target = target, .replaces = present};
}

}  // namespace pw
