#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

namespace fs = std::filesystem;

// Resolves `..` and symbolic links as far as the path exists and normalises the
// rest lexically. nullopt when the path holds a NUL byte or cannot be resolved
// (a symbolic link loop, a component that cannot be examined).
std::optional<fs::path> resolve_path(const fs::path& path);

// True when `path` is `dir` or lies inside it, compared by whole components.
// Both are expected to be resolved already.
bool is_within(const fs::path& dir, const fs::path& path);

// Joins `relative` to `base`, resolves the result, and tells whether it is
// `resolved_boundary` or lies inside it. The boundary must already be resolved
// (resolve_path), so callers that check many paths resolve it once.
struct ContainedPath {
  std::optional<fs::path> path;  // nullopt when the path cannot be resolved
  bool inside = false;
};
ContainedPath resolve_within(const fs::path& base, std::string_view relative,
                             const fs::path& resolved_boundary);

// Joins a client path (relative to the workspace root, '/' separators) to the
// root and resolves it. Returns the resolved path only when it is `files_dir`
// or lies inside it; every client path goes through here.
std::optional<fs::path> resolve_workspace_path(const fs::path& workspace_root,
                                               const fs::path& files_dir,
                                               std::string_view client_path);

// `path` relative to `root` with '/' separators, or `path` unchanged when it
// does not lie under `root`.
std::string relative_to(const fs::path& root, const fs::path& path);

// Whether the stem of `path` (its name without the last extension) ends with
// one of `suffixes` and holds more than the suffix: how our outputs are named.
bool stem_ends_with_any(const fs::path& path, std::initializer_list<std::string_view> suffixes);

}  // namespace pw
