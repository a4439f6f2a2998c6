#include "handlers/workspace_files.hpp"

#include <spdlog/spdlog.h>

#include <vector>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "server/peers.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// Where an operation acts: its folder resolved, its own name not, so that a
// symbolic link is renamed or deleted itself and never what it points to.
struct Located {
  fs::path path;
  std::string refusal;
};

Located locate(const fs::path& root, const fs::path& files_dir, std::string client_path) {
  while (client_path.size() > 1 && client_path.back() == '/') client_path.pop_back();
  const std::size_t slash = client_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : client_path.substr(0, slash);
  const std::string name = slash == std::string::npos ? client_path : client_path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return {{}, "Invalid path"};
  std::optional<fs::path> parent = resolve_workspace_path(root, files_dir, folder);
  if (!parent) return {{}, "Invalid path: outside the workspace folder"};
  const fs::path path = *parent / name;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    const std::optional<fs::path> target = resolve_path(path);
    const fs::path boundary = resolve_path(files_dir).value_or(files_dir);
    if (!target || !is_within(boundary, *target))
      return {{}, "Invalid path: a link leading out of the workspace folder"};
  }
  return {path, ""};
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Each returns the refusal, or "" when done.
std::string create_folder_at(const fs::path& path) {
  if (present(path)) return "A file or folder with that name already exists";
  fs::create_directories(path);
  return "";
}

std::string rename_to(const fs::path& from, const fs::path& to) {
  if (!present(from)) return "Path not found";
  if (present(to)) return "A file or folder with that name already exists";
  std::error_code ec;
  if (!fs::is_directory(to.parent_path(), ec)) return "Destination folder not found";
  if (fs::is_directory(fs::symlink_status(from, ec)) && is_within(from, to))
    return "Cannot move a folder into itself";
  fs::rename(from, to);
  return "";
}

std::string delete_at(const fs::path& path, bool recursive) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) return "Path not found";
  if (fs::is_directory(status) && !recursive && !fs::is_empty(path, ec))
    return "Folder is not empty";
  fs::remove_all(path);  // never follows links
  // A file's journal is part of it (a book's progress is its file and journal).
  if (!fs::is_directory(status)) fs::remove(journal_path_of(path), ec);
  return "";
}

Json result_message(const char* operation, const Json& path, const std::string& error) {
  Json message = Json::object();
  message["type"] = "file_operation_result";
  message["operation"] = operation;
  message["path"] = path;
  message["success"] = error.empty();
  message["error"] = error;
  return message;
}

}  // namespace

WorkspaceFilesDispatcher::WorkspaceFilesDispatcher(fs::path workspace_root, fs::path files_dir)
    : workspace_root_(std::move(workspace_root)), files_dir_(std::move(files_dir)) {}

template <class Operation>
Awaitable<void> WorkspaceFilesDispatcher::run(const ConnectionPtr& connection, const char* name,
                                              const Json& path, const std::vector<fs::path>& scopes,
                                              Operation operation) {
  std::shared_ptr<Peers> peers = connection->peers();
  if (peers)
    for (const fs::path& scope : scopes) peers->hold_trees(scope);
  std::string error;
  try {
    error = co_await on_worker_to_end(operation);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (peers)
    for (std::size_t i = 0; i < scopes.size(); ++i)
      peers->release_trees(scopes[i], error.empty() && i + 1 == scopes.size());
  if (!error.empty())
    spdlog::warn("{} of {} refused: {}", name, path.dump(), error);
  co_await connection->send(result_message(name, path, error));
}

Awaitable<void> WorkspaceFilesDispatcher::create_folder(const ConnectionPtr& connection,
                                                        PathRequest request) {
  Located target = request.refusal.empty()
                       ? locate(workspace_root_, files_dir_, request.client_path)
                       : Located{{}, request.refusal};
  if (!target.refusal.empty()) {
    co_await connection->send(result_message("create_folder", request.path, target.refusal));
    co_return;
  }
  auto operation = [&] { return create_folder_at(target.path); };
  const std::vector<fs::path> scopes{target.path};
  co_await run(connection, "create_folder", request.path, scopes, operation);
}

Awaitable<void> WorkspaceFilesDispatcher::rename_path(const ConnectionPtr& connection,
                                                      RenamePathRequest request) {
  Located from{{}, request.refusal};
  Located to{{}, ""};
  if (from.refusal.empty()) from = locate(workspace_root_, files_dir_, request.client_path);
  if (from.refusal.empty()) to = locate(workspace_root_, files_dir_, request.new_path);
  const std::string refusal = !from.refusal.empty() ? from.refusal : to.refusal;
  if (!refusal.empty()) {
    co_await connection->send(result_message("rename_path", request.path, refusal));
    co_return;
  }
  auto operation = [&] { return rename_to(from.path, to.path); };
  const std::vector<fs::path> scopes{from.path, to.path};
  co_await run(connection, "rename_path", request.path, scopes, operation);
}

Awaitable<void> WorkspaceFilesDispatcher::delete_path(const ConnectionPtr& connection,
                                                      DeletePathRequest request) {
  Located target = request.refusal.empty()
                       ? locate(workspace_root_, files_dir_, request.client_path)
                       : Located{{}, request.refusal};
  if (!target.refusal.empty()) {
    co_await connection->send(result_message("delete_path", request.path, target.refusal));
    co_return;
  }
  const bool recursive = request.recursive;
  auto operation = [&] { return delete_at(target.path, recursive); };
  const std::vector<fs::path> scopes{target.path};
  co_await run(connection, "delete_path", request.path, scopes, operation);
}

}  // namespace pw
