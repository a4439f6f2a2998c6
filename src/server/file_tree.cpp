/*
 * Builds a JSON tree of a folder by walking it depth first through directory descriptors. Each
 * level is listed, sorted and then turned into nodes, with subfolders filled by recursion before
 * they are attached to their parent. Folders that cannot be opened stay in the tree with no
 * children, so one failure does not end the walk. Each folder stays open while its subfolders are
 * walked, so the walk uses one descriptor per level of nesting.
 */
#include "server/file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;
  // Computed once per entry, so the sort does not lower-case names again at each comparison.
  std::string sort_key;
  // When both flags are false the entry is a link, a special file or of unknown type, and
  // fill_children drops it.
  bool is_directory;
  bool is_regular_file;
};

Json directory_node(std::string name, std::string path) {
  Json node = Json::object();
  node["name"] = std::move(name);
  node["path"] = std::move(path);
  node["type"] = "directory";
  node["children"] = Json::array();
  return node;
}

// Closes a directory stream when it goes out of scope.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a folder below `parent_fd` (or an absolute path when `parent_fd` is
// AT_FDCWD) without following a symbolic link; logs why when it cannot.
DirHandle open_directory(int parent_fd, const char* name, const std::string& shown_path) {
  // The name is looked up from the parent's descriptor, so renaming a folder higher up during the
  // walk does not disturb it.
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    // Saved first, because close() may overwrite errno. The descriptor belongs to the stream only
    // once fdopendir has succeeded; until then it must be closed here.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (error == EACCES || error == EPERM) {
      spdlog::warn("Permission denied: {}", shown_path);
    } else {
      spdlog::warn("Could not list {}: {}", shown_path, std::strerror(error));
    }
  }
  return DirHandle(dir);
}

// Lists a folder in the order the system returns it. Types come from the
// listing where the file system gives them, else from lstat.
std::vector<Entry> list_directory(DIR* dir) {
  std::vector<Entry> entries;
  const int fd = ::dirfd(dir);
  while (const dirent* item = ::readdir(dir)) {
    const char* name = item->d_name;
    // Skips only "." and "..", which would make the walk loop; other names with a leading dot go
    // on to the checks below.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (is_transient_file_name(name)) continue;  // ours, and gone in a moment
    unsigned char type = item->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // DT_LNK stands here for everything that is neither folder nor regular file. If the stat
        // fails the type stays DT_UNKNOWN, with the same result: both flags are false.
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
      }
    }
    if (type == DT_DIR && is_work_folder_name(name)) continue;  // ours, never the user's
    entries.push_back(Entry{name, to_lower_utf8(name), type == DT_DIR, type == DT_REG});
  }
  return entries;
}

void fill_children(Json& node, DIR* dir, const std::string& absolute, const std::string& relative) {
  std::vector<Entry> entries = list_directory(dir);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // True when only b is a regular file, which puts folders ahead of files.
    if (a.is_regular_file != b.is_regular_file) return b.is_regular_file;
    return a.sort_key < b.sort_key;  // UTF-8 byte order is code-point order
  });
  const int fd = ::dirfd(dir);
  Json& children = node["children"];
  for (auto& entry : entries) {
    std::string child_absolute = absolute + "/" + entry.name;
    std::string child_relative = relative + "/" + entry.name;
    if (entry.is_directory) {
      Json child = directory_node(entry.name, child_relative);
      if (DirHandle sub = open_directory(fd, entry.name.c_str(), child_absolute))
        fill_children(child, sub.get(), child_absolute, child_relative);
      children.push_back(std::move(child));
    } else if (entry.is_regular_file) {
      struct stat info {};
      if (::fstatat(fd, entry.name.c_str(), &info, 0) != 0) {
        // A file removed between listing and stat (a temporary file renamed
        // over its target, say) is simply no longer there.
        if (errno != ENOENT)
          spdlog::warn("Could not stat {}: {}", child_absolute, std::strerror(errno));
        continue;
      }
      Json file = Json::object();
      file["name"] = std::move(entry.name);
      file["path"] = std::move(child_relative);
      file["type"] = "file";
      file["size"] = static_cast<std::int64_t>(info.st_size);
      file["modified"] = format_modified_time(info.st_mtim);
      children.push_back(std::move(file));
    }
  }
}

}  // namespace

std::string format_modified_time(const struct timespec& time) {
  std::tm utc{};
  time_t seconds = time.tv_sec;
  long nanos = time.tv_nsec;
  // Brings the nanoseconds into the range 0 to 999,999,999: 10 s and -1 ns become 9 s and
  // 999,999,999 ns, printed as 09.999.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  gmtime_r(&seconds, &utc);
  char text[64];
  // The integer division cuts to milliseconds: 42,999,999 ns gives .042.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                nanos / 1'000'000);
  return text;
}

Json build_file_tree(const fs::path& directory, const fs::path& root) {
  const std::string relative = relative_to(root, directory);
  Json node = directory_node(directory.filename().string(), relative);
  if (DirHandle dir = open_directory(AT_FDCWD, directory.c_str(), directory.string()))
    fill_children(node, dir.get(), directory.string(), relative);
  return node;
}

Json get_file_tree(const fs::path& files_dir, const fs::path& workspace_root) {
  std::error_code ec;
  // The error_code overload keeps a failing check from throwing.
  if (!fs::exists(files_dir, ec)) {
    spdlog::warn("files/ folder not found at {} \u2013 returning empty tree.", files_dir.string());
    return directory_node("files", relative_to(workspace_root, files_dir));
  }
  return build_file_tree(files_dir, workspace_root);
}

}  // namespace pw

namespace pw {

Json file_tree_message(Json root) {
  Json message = Json::object();
  message["type"] = "file_tree";
  message["data"] = std::move(root);
  return message;
}

}  // namespace pw
