#include "core/module_loader.hpp"

#include <dlfcn.h>
#include <spdlog/spdlog.h>

#include <map>
#include <mutex>

#include "core/layout.hpp"

namespace pw {

namespace fs = std::filesystem;

std::vector<fs::path> module_search_path() {
  std::vector<fs::path> folders;
  const fs::path exe_dir = current_executable().parent_path();
  folders.push_back(exe_dir);
  folders.push_back(exe_dir.parent_path() / "lib" / "pagewright");
#ifdef PW_MODULE_DIR
  if (fs::path(PW_MODULE_DIR) != exe_dir) folders.push_back(PW_MODULE_DIR);
#endif
  return folders;
}

void* module_entry_point(const std::string& file_name, const std::string& symbol,
                         const std::string& what, const std::vector<fs::path>& search) {
  std::error_code ec;
  fs::path found;
  std::string tried;
  for (const fs::path& folder : search) {
    if (fs::is_regular_file(folder / file_name, ec)) {
      found = folder / file_name;
      break;
    }
    tried += (tried.empty() ? "" : ", ") + folder.string();
  }
  if (found.empty())
    throw ModuleLoadError("Cannot load " + what + ": its module " + file_name +
                          " was not found (looked in " + tried + ")");
  // A module is opened once and never closed: its threads and static objects
  // live as long as the process.
  static std::mutex mutex;
  static std::map<fs::path, void*> opened;
  std::lock_guard lock(mutex);
  void*& handle = opened[found];
  if (!handle) {
    // Lazy binding, as for the libraries the executable links: binding every
    // symbol of OpenCV's codec libraries up front costs tens of milliseconds.
    // A module's own references are checked when it is linked.
    handle = dlopen(found.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
      opened.erase(found);
      const char* error = dlerror();
      throw ModuleLoadError("Cannot load " + what + " from " + found.string() + ": " +
                            (error ? error : "unknown error"));
    }
    spdlog::info("Loaded {} from {}", what, found.string());
  }
  dlerror();
  void* entry = dlsym(handle, symbol.c_str());
  if (!entry)
    throw ModuleLoadError("Cannot load " + what + ": its module " + file_name +
                          " has no entry point " + symbol + " (it may be from another build)");
  return entry;
}

}  // namespace pw
