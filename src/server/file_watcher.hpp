#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace pw {

struct FileEvent {
  enum class Kind { created, modified, deleted, moved };
  Kind kind;
  std::filesystem::path src_path;
  std::filesystem::path dest_path;  // moves only
  bool is_directory = false;
};

const char* to_string(FileEvent::Kind kind);

// Watches a folder and every folder below it with inotify, on a thread of its
// own. Folders that appear later are watched as they appear, and the files
// already in them are reported as created. A move within the tree is reported
// as moved (for a moved folder, also once per file inside it); a move in from
// outside counts as created, a move out as deleted. The callback runs on the
// watcher thread.
class FileWatcher {
 public:
  using Callback = std::function<void(const FileEvent&)>;

  FileWatcher(std::filesystem::path root, Callback callback);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Starts watching; throws std::system_error when inotify cannot be set up.
  void start();
  // Stops the thread and waits for it. Safe to call more than once.
  void stop();

 private:
  struct PendingMove {
    std::uint32_t cookie;
    std::filesystem::path path;
    bool is_directory;
    bool transient = false;  // one of our temporary files, never announced
  };

  void run();
  void handle_event(int wd, std::uint32_t mask, std::uint32_t cookie, const char* name);
  void watch_tree(const std::filesystem::path& directory, bool report_files);
  void forget_tree(const std::filesystem::path& directory);
  void rename_tree(const std::filesystem::path& from, const std::filesystem::path& to);
  void flush_pending_move();
  void emit(FileEvent::Kind kind, std::filesystem::path src, bool is_directory,
            std::filesystem::path dest = {});

  std::filesystem::path root_;
  Callback callback_;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
  std::unordered_map<int, std::filesystem::path> watched_;  // watch descriptor -> folder
  std::optional<PendingMove> pending_move_;
};

}  // namespace pw
