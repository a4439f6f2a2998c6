#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pw {

// A module that is missing, cannot be opened, or lacks its entry point. The
// message names the module and says why, in words for the user.
class ModuleLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folders searched for a module, in order: the executable's own folder,
// lib/pagewright beside it (an install), then the folder the build put the
// modules in (so a copied executable still finds them).
std::vector<std::filesystem::path> module_search_path();

// Opens a module (a shared library of ours, `file_name` such as
// "pagewright_pages.so") on first use and returns its entry point `symbol`.
// The module stays loaded for the life of the process. Thread-safe. Throws
// ModuleLoadError; `what` names the feature for the message ("the page
// pipeline").
void* module_entry_point(const std::string& file_name, const std::string& symbol,
                         const std::string& what,
                         const std::vector<std::filesystem::path>& search = module_search_path());

}  // namespace pw
