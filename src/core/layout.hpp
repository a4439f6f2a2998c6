#pragma once

#include <filesystem>
#include <vector>

namespace pw {

// Where the application finds its folders. The base directory is the parent of
// the directory holding the executable.
struct Layout {
  std::filesystem::path workspace_root;
  std::filesystem::path files_dir;
  std::filesystem::path models_dir;  // models/
  std::filesystem::path fonts_dir;   // Inpainting/fonts/
  std::filesystem::path frontend_out_dir;
  // The folders tried for the front end, in order; the first existing one wins,
  // else the first is used.
  std::vector<std::filesystem::path> frontend_candidates;
};

Layout resolve_layout(const std::filesystem::path& executable);

// The running executable, read from /proc/self/exe.
std::filesystem::path current_executable();

// The layout of this installation: resolved from the running executable on
// the first call, the same object ever after. Components that are given no
// folder of their own (the configured models, the fonts) take it from here.
const Layout& installed_layout();

}  // namespace pw
