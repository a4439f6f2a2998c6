#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "server/client_registry.hpp"
#include "server/file_change_handler.hpp"
#include "server/file_watcher.hpp"
#include "server/message_router.hpp"
#include "server/message_table.hpp"
#include "server/peers.hpp"
#include "server/websocket_server.hpp"

namespace pw {

struct WorkspaceServerConfig {
  std::string host = "localhost";
  std::uint16_t port = 8765;  // 0 picks a free port
  std::filesystem::path workspace_root;
  std::filesystem::path files_dir;
};

// The WebSocket side of the back end: the workspace folder and its watcher,
// the open connections and the routing of their messages.
class WorkspaceServer {
 public:
  WorkspaceServer(Executor loop, WorkspaceServerConfig config, MessageTable messages);
  ~WorkspaceServer();
  WorkspaceServer(const WorkspaceServer&) = delete;
  WorkspaceServer& operator=(const WorkspaceServer&) = delete;

  // Creates the workspace folder, starts the watcher and opens the WebSocket
  // port. When the port cannot be bound the watcher is stopped and the error thrown.
  void start();
  std::uint16_t port() const { return websocket_.port(); }
  ClientRegistry& clients() { return clients_; }

  // Closes every connection (their clean-ups run) and stops the watcher.
  Awaitable<void> stop();

 private:
  void stop_watcher();
  std::function<Json()> tree_builder() const;

  WorkspaceServerConfig config_;
  ClientRegistry clients_;
  MessageRouter router_;
  FileChangeHandler change_handler_;
  std::shared_ptr<Peers> peers_;
  FileWatcher watcher_;
  WebSocketServer websocket_;
  bool watcher_running_ = false;
};

}  // namespace pw
