#pragma once

#include <filesystem>
#include <vector>

#include "core/async.hpp"
#include "handlers/requests.hpp"
#include "server/connection.hpp"

namespace pw {

// Folder creation, renaming and deletion inside the workspace folder, each
// answered with `file_operation_result` and, on success, followed by one
// fresh tree for every connection.
class WorkspaceFilesDispatcher {
 public:
  WorkspaceFilesDispatcher(std::filesystem::path workspace_root, std::filesystem::path files_dir);

  Awaitable<void> create_folder(const ConnectionPtr& connection, PathRequest request);
  Awaitable<void> rename_path(const ConnectionPtr& connection, RenamePathRequest request);
  Awaitable<void> delete_path(const ConnectionPtr& connection, DeletePathRequest request);

 private:
  // Runs `operation` off the loop with trees held under `scopes`, then answers.
  template <class Operation>
  Awaitable<void> run(const ConnectionPtr& connection, const char* name, const Json& path,
                      const std::vector<std::filesystem::path>& scopes, Operation operation);

  std::filesystem::path workspace_root_;
  std::filesystem::path files_dir_;
};

}  // namespace pw
