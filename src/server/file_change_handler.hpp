#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "server/client_registry.hpp"
#include "server/file_watcher.hpp"

namespace pw {

// Turns watcher events into broadcasts: for each file event a `file_change`
// and then a freshly built `file_tree`. Events arrive on the watcher thread;
// all work is handed to the loop, never waited for.
class FileChangeHandler {
 public:
  using TreeBuilder = std::function<Json()>;

  FileChangeHandler(Executor loop, ClientRegistry& clients, TreeBuilder build_tree,
                    std::filesystem::path workspace_root);

  void on_created(const std::filesystem::path& path, bool is_directory);
  void on_modified(const std::filesystem::path& path, bool is_directory);
  void on_deleted(const std::filesystem::path& path, bool is_directory);
  void on_moved(const std::filesystem::path& src, const std::filesystem::path& dest,
                bool is_directory);

  // Routes one watcher event to the matching handler above.
  void dispatch(const FileEvent& event);

  // Events under a held folder (resolved path) send their file_change only;
  // releasing the hold sends one tree. Covers events that arrive up to
  // kHoldAfterRelease after the release. Loop thread.
  void hold_trees(const std::filesystem::path& folder);
  void release_trees(const std::filesystem::path& folder, bool changed);
  static constexpr std::chrono::milliseconds kHoldAfterRelease{2000};

 private:
  struct Hold {
    std::string folder;                                          // workspace-relative
    std::optional<std::chrono::steady_clock::time_point> until;  // none: still held
  };

  void notify(Json change);
  bool tree_held(const Json& change);
  void owe_tree();
  Awaitable<void> send_trees();

  Executor loop_;
  ClientRegistry& clients_;
  TreeBuilder build_tree_;
  std::filesystem::path workspace_root_;
  std::uint64_t changes_sent_ = 0;  // loop only
  int trees_owed_ = 0;              // loop only
  bool sending_trees_ = false;      // loop only
  std::vector<Hold> holds_;         // loop only
};

}  // namespace pw
