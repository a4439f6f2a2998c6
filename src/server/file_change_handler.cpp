#include "server/file_change_handler.hpp"

#include <spdlog/spdlog.h>

#include "core/paths.hpp"
#include "server/file_tree.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

Json change_message(const char* event, const std::string& path) {
  Json message = Json::object();
  message["type"] = "file_change";
  message["event"] = event;
  message["path"] = path;
  return message;
}

}  // namespace

FileChangeHandler::FileChangeHandler(Executor loop, ClientRegistry& clients, TreeBuilder build_tree,
                                     fs::path workspace_root)
    : loop_(std::move(loop)),
      clients_(clients),
      build_tree_(std::move(build_tree)),
      workspace_root_(std::move(workspace_root)) {}

void FileChangeHandler::dispatch(const FileEvent& event) {
  switch (event.kind) {
    case FileEvent::Kind::created:
      return on_created(event.src_path, event.is_directory);
    case FileEvent::Kind::modified:
      return on_modified(event.src_path, event.is_directory);
    case FileEvent::Kind::deleted:
      return on_deleted(event.src_path, event.is_directory);
    case FileEvent::Kind::moved:
      return on_moved(event.src_path, event.dest_path, event.is_directory);
  }
}

void FileChangeHandler::on_created(const fs::path& path, bool is_directory) {
  if (is_directory) return;
  spdlog::info("File created: {}", path.string());
  notify(change_message("created", relative_to(workspace_root_, path)));
}

void FileChangeHandler::on_modified(const fs::path& path, bool is_directory) {
  if (is_directory) return;
  spdlog::info("File modified: {}", path.string());
  notify(change_message("modified", relative_to(workspace_root_, path)));
}

void FileChangeHandler::on_deleted(const fs::path& path, bool is_directory) {
  if (is_directory) return;
  spdlog::info("File deleted: {}", path.string());
  notify(change_message("deleted", relative_to(workspace_root_, path)));
}

void FileChangeHandler::on_moved(const fs::path& src, const fs::path& dest, bool is_directory) {
  if (is_directory) return;
  spdlog::info("File moved: {} -> {}", src.string(), dest.string());
  Json message = change_message("moved", relative_to(workspace_root_, src));
  message["dest_path"] = relative_to(workspace_root_, dest);
  notify(std::move(message));
}

void FileChangeHandler::notify(Json change) {
  asio::post(loop_, [this, change = std::move(change)]() mutable {
    spawn(loop_, [this, change = std::move(change)]() -> Awaitable<void> {
      ++changes_sent_;  // counted as it is queued, before any tree can follow it
      const bool held = tree_held(change);
      co_await clients_.broadcast(change);
      if (!held) owe_tree();
    });
  });
}

void FileChangeHandler::owe_tree() {
  ++trees_owed_;
  if (!sending_trees_) {
    sending_trees_ = true;
    spawn(loop_, [this] { return send_trees(); });
  }
}

bool FileChangeHandler::tree_held(const Json& change) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(holds_, [&](const Hold& hold) { return hold.until && *hold.until < now; });
  auto under = [](const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
  };
  for (const Hold& hold : holds_) {
    for (const char* key : {"path", "dest_path"}) {
      auto it = change.find(key);
      if (it != change.end() && it->is_string() && under(it->get<std::string>(), hold.folder))
        return true;
    }
  }
  return false;
}

void FileChangeHandler::hold_trees(const fs::path& folder) {
  const fs::path root = resolve_path(workspace_root_).value_or(workspace_root_);
  holds_.push_back({relative_to(root, folder), std::nullopt});
}

void FileChangeHandler::release_trees(const fs::path& folder, bool changed) {
  const fs::path root = resolve_path(workspace_root_).value_or(workspace_root_);
  const std::string relative = relative_to(root, folder);
  for (Hold& hold : holds_) {
    if (hold.folder == relative && !hold.until) {
      hold.until = std::chrono::steady_clock::now() + kHoldAfterRelease;
      break;
    }
  }
  if (!changed) return;
  ++changes_sent_;  // a tree being walked may predate the operation
  owe_tree();
}

// One task sends the trees owed, one per event, each built off the loop after
// the one before: the last tree sent is always the newest. A tree whose walk
// overlapped a change that has gone out may lack it, so it is walked again
// (a few times at most, so that a stream of changes cannot hold trees back).
// The frame holds nothing of the handler's, so a shut-down may drop it at any await.
Awaitable<void> FileChangeHandler::send_trees() {
  TreeBuilder build = build_tree_;  // a copy: the walk may outlive the handler at shut-down
  try {
    while (trees_owed_ > 0) {
      Json tree;
      for (int walk = 1;; ++walk) {
        const std::uint64_t seen = changes_sent_;
        tree = co_await on_worker_to_end(build);
        if (changes_sent_ == seen || walk == 3) break;
      }
      --trees_owed_;
      co_await clients_.broadcast(file_tree_message(std::move(tree)));
    }
  } catch (...) {
    sending_trees_ = false;
    throw;
  }
  sending_trees_ = false;
}

}  // namespace pw
