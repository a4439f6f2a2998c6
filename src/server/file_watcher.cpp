/*
 * Reports changes below a root folder by reading inotify records on a thread of its own and
 * passing them to a callback on that thread. inotify does not watch subfolders by itself, so each
 * folder gets its own watch, and watched_ maps the watch descriptor back to a path; it has to
 * follow folders as they are created, moved and removed. A move arrives as two records with the
 * same cookie, so the first half waits in pending_move_ until its partner, another event or a
 * timeout settles it. stop() wakes the thread through an eventfd and joins it.
 */
#include "server/file_watcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/paths.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// IN_ATTRIB is reported as a modification, so a change of permissions or timestamps counts too.
// The last two flags make adding a watch fail on anything but a real folder.
constexpr std::uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;
// How long an unpaired IN_MOVED_FROM waits for its IN_MOVED_TO before it
// counts as a move out of the tree.
constexpr int MOVE_PAIRING_MS = 50;

}  // namespace

const char* to_string(FileEvent::Kind kind) {
  switch (kind) {
    case FileEvent::Kind::created:
      return "created";
    case FileEvent::Kind::modified:
      return "modified";
    case FileEvent::Kind::deleted:
      return "deleted";
    case FileEvent::Kind::moved:
      return "moved";
  }
  return "unknown";
}

FileWatcher::FileWatcher(fs::path root, Callback callback)
    : root_(std::move(root)), callback_(std::move(callback)) {}

FileWatcher::~FileWatcher() {
  stop();
}

void FileWatcher::start() {
  inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  // The root must be watchable, or start() throws; a subfolder that cannot be watched is only
  // logged or passed over by watch_tree.
  int wd = inotify_add_watch(inotify_fd_, root_.c_str(), WATCH_MASK);
  if (wd < 0) throw std::system_error(errno, std::generic_category(), "watch " + root_.string());
  watched_[wd] = root_;
  std::error_code ec;
  for (fs::directory_iterator it(root_, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory)
      watch_tree(it->path(), false);
  }
  // Started last, so the map is filled before the thread begins to use it.
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "file-watcher");
    run();
  });
}

// Must not be called from the callback, since a thread cannot join itself. The descriptors are
// closed only after the join, while nothing polls them, and a repeated call finds nothing left to
// do.
void FileWatcher::stop() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_fd_ >= 0) ::close(std::exchange(inotify_fd_, -1));
  if (stop_fd_ >= 0) ::close(std::exchange(stop_fd_, -1));
}

void FileWatcher::run() {
  std::vector<char> buffer(64 * 1024);
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    // Waits without limit unless half a move is parked; then a quiet spell of MOVE_PAIRING_MS
    // returns 0 and the move is flushed as a deletion.
    int ready = ::poll(fds, 2, pending_move_ ? MOVE_PAIRING_MS : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      spdlog::error("File watcher stopped unexpectedly: {}", std::strerror(errno));
      return;
    }
    // Checked before the inotify descriptor, so a steady flow of changes cannot delay a stop.
    if (fds[1].revents != 0) return;
    if (ready == 0) {
      flush_pending_move();
      continue;
    }
    ssize_t length = ::read(inotify_fd_, buffer.data(), buffer.size());
    if (length <= 0) continue;
    for (ssize_t offset = 0; offset < length;) {
      // Copied out rather than cast, because the char buffer promises no alignment for the struct.
      // event.len includes the NUL padding after the name, so header plus len leads to the next
      // record.
      inotify_event event;
      std::memcpy(&event, buffer.data() + offset, sizeof event);
      const char* name = event.len > 0 ? buffer.data() + offset + sizeof(inotify_event) : "";
      handle_event(event.wd, event.mask, event.cookie, name);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
}

void FileWatcher::handle_event(int wd, std::uint32_t mask, std::uint32_t cookie, const char* name) {
  // Tested before the lookup, because an overflow record carries the descriptor -1 and belongs to
  // no folder.
  if (mask & IN_Q_OVERFLOW) {
    spdlog::warn("File watcher queue overflowed; some changes were not reported.");
    return;
  }
  auto watch = watched_.find(wd);
  // Records queued before forget_tree removed a watch can still arrive; they no longer have a
  // path.
  if (watch == watched_.end()) return;
  if (mask & IN_IGNORED) {
    watched_.erase(watch);
    return;
  }
  if (*name == '\0') return;  // events about the watched folder itself come through its parent
  const fs::path path = watch->second / name;
  const bool is_directory = (mask & IN_ISDIR) != 0;
  if (is_directory && is_work_folder_name(name)) return;  // our work, never shown nor watched
  if (!is_directory && is_transient_file_name(name)) {
    // Our temporary files and journals are not announced; a temporary file
    // renamed over its target shows as that file being created.
    if (mask & IN_MOVED_FROM) {
      if (pending_move_) flush_pending_move();
      // Parked like any other move so that its second half can be paired; if none comes,
      // flush_pending_move drops it without an event.
      pending_move_ = PendingMove{cookie, path, false, true};
    }
    return;
  }

  const bool completes_move =
      (mask & IN_MOVED_TO) && pending_move_ && pending_move_->cookie == cookie;
  // Settles the older move first, so its deletion is reported ahead of the current event.
  if (pending_move_ && !completes_move) flush_pending_move();

  if (mask & IN_CREATE) {
    emit(FileEvent::Kind::created, path, is_directory);
    if (is_directory) watch_tree(path, true);
  } else if (mask & (IN_MODIFY | IN_ATTRIB)) {
    emit(FileEvent::Kind::modified, path, is_directory);
  } else if (mask & IN_DELETE) {
    emit(FileEvent::Kind::deleted, path, is_directory);
  } else if (mask & IN_MOVED_FROM) {
    pending_move_ = PendingMove{cookie, path, is_directory};
  } else if (mask & IN_MOVED_TO) {
    if (completes_move && pending_move_->transient) {
      pending_move_.reset();
      emit(FileEvent::Kind::created, path, is_directory);
    } else if (completes_move) {
      // Taken out before the reset, which destroys the parked path.
      fs::path from = std::move(pending_move_->path);
      pending_move_.reset();
      emit(FileEvent::Kind::moved, from, is_directory, path);
      if (is_directory) rename_tree(from, path);
    } else {
      // No first half is parked, so the item came from outside the watched folders and is new
      // here.
      emit(FileEvent::Kind::created, path, is_directory);
      if (is_directory) watch_tree(path, true);
    }
  }
}

void FileWatcher::flush_pending_move() {
  if (!pending_move_) return;
  PendingMove move = std::move(*pending_move_);
  pending_move_.reset();
  if (move.transient) return;
  // Watches follow the folder itself, not its path, so a folder moved away would go on reporting
  // under its old name.
  if (move.is_directory) forget_tree(move.path);
  emit(FileEvent::Kind::deleted, move.path, move.is_directory);
}

// The watch is added before the listing: a file created in between shows up in the listing, the
// queue or both, so it is not missed but may be announced twice.
void FileWatcher::watch_tree(const fs::path& directory, bool report_files) {
  int wd = inotify_add_watch(inotify_fd_, directory.c_str(), WATCH_MASK);
  if (wd < 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      spdlog::warn("Could not watch {}: {}", directory.string(), std::strerror(errno));
    return;
  }
  // inotify returns the same descriptor for a folder it already watches, so this then just
  // refreshes the path.
  watched_[wd] = directory;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code type_ec;
    const auto type = it->symlink_status(type_ec).type();
    if (type == fs::file_type::directory) {
      if (is_work_folder_name(it->path().filename().string())) continue;
      if (report_files) emit(FileEvent::Kind::created, it->path(), true);
      watch_tree(it->path(), report_files);
    } else if (type == fs::file_type::regular && report_files &&
               !is_transient_file_name(it->path().filename().string())) {
      emit(FileEvent::Kind::created, it->path(), false);
    }
  }
}

void FileWatcher::forget_tree(const fs::path& directory) {
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (is_within(directory, it->second)) {
      inotify_rm_watch(inotify_fd_, it->first);
      it = watched_.erase(it);
    } else {
      ++it;
    }
  }
}

// The watches stay valid after a move and only their paths are rewritten: with a moved to b, a/x/y
// becomes b/x/y. The kernel reports the top folder alone, so the walk below emits a move for each
// file and folder inside it.
void FileWatcher::rename_tree(const fs::path& from, const fs::path& to) {
  for (auto& [wd, folder] : watched_) {
    if (folder == from) {
      folder = to;
    } else if (is_within(from, folder)) {
      folder = to / folder.lexically_relative(from);
    }
  }
  std::error_code ec;
  for (fs::recursive_directory_iterator it(to, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code type_ec;
    const auto type = it->symlink_status(type_ec).type();
    if (type != fs::file_type::regular && type != fs::file_type::directory) continue;
    const fs::path relative = it->path().lexically_relative(to);
    emit(FileEvent::Kind::moved, from / relative, type == fs::file_type::directory, it->path());
  }
}

void FileWatcher::emit(FileEvent::Kind kind, fs::path src, bool is_directory, fs::path dest) {
  // An exception that left the thread function would end the whole process.
  try {
    callback_(FileEvent{kind, std::move(src), std::move(dest), is_directory});
  } catch (const std::exception& e) {
    spdlog::error("File change handler failed: {}", e.what());
  }
}

}  // namespace pw
