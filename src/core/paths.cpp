#include "core/paths.hpp"

#include <algorithm>
#include <system_error>

namespace pw {

std::optional<fs::path> resolve_path(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  // weakly_canonical normalises everything after the first missing component
  // lexically, so "a/missing/../link/x" comes back as "a/link/x" with `link`
  // never followed. Resolving again until nothing changes gives the path the
  // operating system will reach; the bound stands for a link loop.
  fs::path resolved = std::move(absolute);
  for (int round = 0; round < 40; ++round) {
    fs::path again = fs::weakly_canonical(resolved, ec);
    if (ec) return std::nullopt;
    // weakly_canonical keeps a trailing separator ("a/b/" -> "a/b/"); drop it.
    if (!again.has_filename() && again.has_parent_path() && again != again.root_path())
      again = again.parent_path();
    if (again == resolved) return resolved;
    resolved = std::move(again);
  }
  return std::nullopt;
}

bool is_within(const fs::path& dir, const fs::path& path) {
  auto [dir_end, path_it] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  if (dir_end == dir.end()) return true;
  // "/a/b/" against "/a/b": a trailing empty component of `dir` still matches.
  return std::next(dir_end) == dir.end() && dir_end->empty() && path_it == path.end();
}

ContainedPath resolve_within(const fs::path& base, std::string_view relative,
                             const fs::path& resolved_boundary) {
  if (relative.find('\0') != std::string_view::npos) return {};
  ContainedPath result;
  result.path = resolve_path(base / fs::path(relative));
  result.inside = result.path && is_within(resolved_boundary, *result.path);
  return result;
}

std::optional<fs::path> resolve_workspace_path(const fs::path& workspace_root,
                                               const fs::path& files_dir,
                                               std::string_view client_path) {
  auto files = resolve_path(files_dir);
  if (!files) return std::nullopt;
  auto target = resolve_within(workspace_root, client_path, *files);
  if (!target.inside) return std::nullopt;
  return target.path;
}

std::string relative_to(const fs::path& root, const fs::path& path) {
  if (!is_within(root, path)) return path.generic_string();
  fs::path relative = path.lexically_relative(root);
  return relative.generic_string();
}

bool stem_ends_with_any(const fs::path& path, std::initializer_list<std::string_view> suffixes) {
  const std::string stem = path.stem().string();
  for (std::string_view suffix : suffixes)
    if (stem.size() > suffix.size() && stem.ends_with(suffix)) return true;
  return false;
}

}  // namespace pw
