/*
 * Creates, renames and deletes workspace entries for a client and answers each request with a
 * result message. A request first passes through locate, which turns the client's path into a
 * place on disk or a refusal, and a refusal is answered at once without holding any trees.
 * Otherwise a small operation goes to run, which holds the trees under the affected paths, carries
 * the operation out on a worker, releases the trees and sends the answer. Refusals travel as
 * return values, and run turns an operation's exceptions into refusals too.
 */
#include "handlers/workspace_files.hpp"

#include <spdlog/spdlog.h>

#include <vector>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/replies.hpp"
#include "server/peers.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// Where an operation acts: its folder resolved, its own name not, so that a
// symbolic link is renamed or deleted itself and never what it points to.
struct Located {
  fs::path path;
  Refusal refusal;
};

// Splits off the last part of the path and resolves only the folder before it: "a/b/" loses its
// slash and gives folder "a" and name "b", while plain "b" gives an empty folder.
Located locate(const fs::path& root, const fs::path& files_dir, std::string client_path) {
  while (client_path.size() > 1 && client_path.back() == '/') client_path.pop_back();
  const std::size_t slash = client_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : client_path.substr(0, slash);
  const std::string name = slash == std::string::npos ? client_path : client_path.substr(slash + 1);
  // The name is appended to the resolved parent as it stands, so it has to be one plain component:
  // ".." would step back out of that parent. A lone "/" leaves an empty name and is refused here.
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return {{}, {"Invalid path", ErrorCode::bad_request}};
  std::optional<fs::path> parent = resolve_workspace_path(root, files_dir, folder);
  if (!parent) return {{}, {"Invalid path: outside the workspace folder", ErrorCode::path_outside}};
  const fs::path path = *parent / name;
  std::error_code ec;
  // A link is acted on as itself, yet it is refused when its target can't be resolved or lies
  // outside the files folder. The boundary is resolved as well, so that both sides are compared in
  // the same form.
  if (fs::is_symlink(path, ec)) {
    const std::optional<fs::path> target = resolve_path(path);
    const fs::path boundary = resolve_path(files_dir).value_or(files_dir);
    if (!target || !is_within(boundary, *target))
      return {
          {},
          {"Invalid path: a link leading out of the workspace folder", ErrorCode::path_outside}};
  }
  return {path, {}};
}

// Looks at the entry itself rather than a link's target, so a dangling link still counts as
// present and its name as taken.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

const Refusal kExists{"A file or folder with that name already exists", ErrorCode::exists};
const Refusal kNotFound{"Path not found", ErrorCode::not_found};

// Each returns the refusal, or an empty one when done.
Refusal create_folder_at(const fs::path& path) {
  if (present(path)) return kExists;
  // Missing parent folders are created along the way, unlike in a rename, which needs its
  // destination folder to exist.
  fs::create_directories(path);
  return {};
}

Refusal rename_to(const fs::path& from, const fs::path& to) {
  if (!present(from)) return kNotFound;
  // fs::rename can replace an existing file without reporting an error, so a taken name is refused
  // first. Renaming an entry to its own path ends here too.
  if (present(to)) return kExists;
  std::error_code ec;
  if (!fs::is_directory(to.parent_path(), ec))
    return {"Destination folder not found", ErrorCode::not_found};
  if (fs::is_directory(fs::symlink_status(from, ec)) && is_within(from, to))
    return {"Cannot move a folder into itself", ErrorCode::bad_request};
  fs::rename(from, to);
  return {};
}

Refusal delete_at(const fs::path& path, bool recursive) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) return kNotFound;
  // is_empty returns false on an error, so a folder that can't be read is also refused here unless
  // the request is recursive.
  if (fs::is_directory(status) && !recursive && !fs::is_empty(path, ec))
    return {"Folder is not empty", ErrorCode::busy};
  fs::remove_all(path);  // never follows links
  // A file's journal is part of it (a book's progress is its file and journal).
  if (!fs::is_directory(status)) fs::remove(journal_path_of(path), ec);
  return {};
}

Json result_message(const char* operation, const Json& path, const Refusal& error) {
  Json message = message_of("file_operation_result");
  message["operation"] = operation;
  message["path"] = path;
  message["success"] = error.empty();
  if (error.empty())
    message["error"] = "";
  else
    set_error(message, error);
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
  Refusal error;
  // An exception must not leave this block, or the trees held above would stay held and the client
  // would get no answer.
  try {
    error = co_await on_worker_to_end(operation);
  } catch (const std::exception& e) {
    error = {e.what(), code_of(e, ErrorCode::internal)};
  }
  // Runs after a failure too, so each hold gets its release. Only the last scope of a successful
  // operation passes true: a rename passes false for the old path and true for the new one, giving
  // one fresh tree instead of two.
  if (peers)
    for (std::size_t i = 0; i < scopes.size(); ++i)
      peers->release_trees(scopes[i], error.empty() && i + 1 == scopes.size());
  if (!error.empty()) spdlog::warn("{} of {} refused: {}", name, path.dump(), error.text);
  co_await connection->send(result_message(name, path, error));
}

Awaitable<void> WorkspaceFilesDispatcher::create_folder(const ConnectionPtr& connection,
                                                        PathRequest request) {
  Located target = request.refusal.empty()
                       ? locate(workspace_root_, files_dir_, request.client_path)
                       : Located{{}, {request.refusal, ErrorCode::bad_request}};
  if (!target.refusal.empty()) {
    co_await connection->send(result_message("create_folder", request.path, target.refusal));
    co_return;
  }
  // Capturing by reference works because this coroutine awaits run, which keeps target alive in
  // its frame until the operation has ended.
  auto operation = [&] { return create_folder_at(target.path); };
  const std::vector<fs::path> scopes{target.path};
  co_await run(connection, "create_folder", request.path, scopes, operation);
}

Awaitable<void> WorkspaceFilesDispatcher::rename_path(const ConnectionPtr& connection,
                                                      RenamePathRequest request) {
  Located from{{}, {request.refusal, ErrorCode::bad_request}};
  Located to;
  // Each step runs only while nothing has been refused, so the reply carries the first refusal:
  // the request's own, then the old path's, then the new path's.
  if (from.refusal.empty()) from = locate(workspace_root_, files_dir_, request.client_path);
  if (from.refusal.empty()) to = locate(workspace_root_, files_dir_, request.new_path);
  const Refusal refusal = !from.refusal.empty() ? from.refusal : to.refusal;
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
                       : Located{{}, {request.refusal, ErrorCode::bad_request}};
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
