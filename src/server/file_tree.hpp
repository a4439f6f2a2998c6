#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/json.hpp"

namespace pw {

// The node for `directory` with paths relative to `root`: directories first,
// then regular files, each group by lower-cased name (stable). Symbolic links
// and special files are left out; unreadable folders and files are logged and
// skipped.
Json build_file_tree(const std::filesystem::path& directory, const std::filesystem::path& root);

// The tree of `files_dir` relative to `workspace_root`, or an empty `files`
// node when the folder is missing.
Json get_file_tree(const std::filesystem::path& files_dir,
                   const std::filesystem::path& workspace_root);

// UTC time as 2024-03-09T07:05:01.042Z, milliseconds cut down, not rounded.
std::string format_modified_time(const struct timespec& time);

}  // namespace pw

namespace pw {

// The `file_tree` message carrying `root`.
Json file_tree_message(Json root);

}  // namespace pw
