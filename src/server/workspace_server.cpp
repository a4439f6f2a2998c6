/*
 * Ties the workspace watcher, the WebSocket server and the message router together. File events go
 * from the watcher to the change handler, which shares the client registry with the router; each
 * new connection is given the shared Peers and then handed to the router.
 */
#include "server/workspace_server.hpp"

#include <spdlog/spdlog.h>

#include "server/file_tree.hpp"

namespace pw {

// Members are built in the order the header declares them: tree_builder() reads `config_`, and the
// later members take references to `clients_`, so both have to stay ahead.
WorkspaceServer::WorkspaceServer(Executor loop, WorkspaceServerConfig config, MessageTable messages)
    : config_(std::move(config)),
      clients_(loop),
      router_(clients_, tree_builder(), std::move(messages)),
      change_handler_(loop, clients_, tree_builder(), config_.workspace_root),
      peers_(std::make_shared<Peers>(clients_, change_handler_)),
      watcher_(config_.files_dir,
               [this](const FileEvent& event) { change_handler_.dispatch(event); }),
      websocket_(loop, config_.host, config_.port, [this](ConnectionPtr connection) {
        connection->join(peers_);
        return router_.handle_client(std::move(connection));
      }) {}

WorkspaceServer::~WorkspaceServer() {
  // Connections may still hold the Peers, so it is cut off before the members it points to are
  // destroyed.
  peers_->detach();
  stop_watcher();
}

// Trees are built on worker threads: the builder holds its own copies of the
// folders, so one still running at shut-down touches nothing of the server.
std::function<Json()> WorkspaceServer::tree_builder() const {
  return [files = config_.files_dir, root = config_.workspace_root] {
    return get_file_tree(files, root);
  };
}

void WorkspaceServer::start() {
  std::filesystem::create_directories(config_.files_dir);
  spdlog::info("Watching: {}", config_.files_dir.string());
  watcher_.start();
  watcher_running_ = true;
  spdlog::info("File watcher started.");
  try {
    websocket_.listen();
  } catch (...) {
    stop_watcher();
    throw;
  }
  spdlog::info("WebSocket server listening on ws://{}:{}", config_.host, websocket_.port());
}

Awaitable<void> WorkspaceServer::stop() {
  // Connection routines, with their disconnect handlers, end while the watcher is still running.
  co_await websocket_.stop();
  stop_watcher();
}

void WorkspaceServer::stop_watcher() {
  // Makes a second call harmless, such as the destructor's after stop().
  if (!watcher_running_) return;
  watcher_.stop();
  watcher_running_ = false;
  spdlog::info("File watcher stopped.");
}

}  // namespace pw
