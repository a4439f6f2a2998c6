/*
 * Derives the application's folders from the path of its executable and keeps the result for the
 * running process.
 */
#include "core/layout.hpp"

#include <system_error>

namespace pw {

// For /opt/app/bin/server the root is /opt/app and the files folder is /opt/app/files. No folder
// is created here.
Layout resolve_layout(const std::filesystem::path& executable) {
  namespace fs = std::filesystem;
  const fs::path exe_dir = executable.parent_path();
  Layout layout;
  layout.workspace_root = exe_dir.parent_path();
  layout.files_dir = layout.workspace_root / "files";
  layout.models_dir = layout.workspace_root / "models";
  layout.fonts_dir = layout.workspace_root / "Inpainting" / "fonts";
  layout.frontend_candidates = {layout.workspace_root / "frontend" / "out",
                                exe_dir / "frontend" / "out",
                                exe_dir / "_internal" / "frontend" / "out"};
  layout.frontend_out_dir = layout.frontend_candidates.front();
  for (const auto& candidate : layout.frontend_candidates) {
    // With an error code, a candidate that is missing or cannot be examined is passed over instead
    // of throwing.
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) {
      layout.frontend_out_dir = candidate;
      break;
    }
  }
  return layout;
}

std::filesystem::path current_executable() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

const Layout& installed_layout() {
  static const Layout layout = resolve_layout(current_executable());
  return layout;
}

}  // namespace pw
