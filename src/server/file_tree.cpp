#include "server/file_tree.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "core/paths.hpp"
#include "core/text.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

struct Entry {
  fs::path path;
  std::string name;
  std::string sort_key;
  fs::file_type type;
};

Json directory_node(const fs::path& directory, const fs::path& root, std::string name) {
  Json node = Json::object();
  node["name"] = std::move(name);
  node["path"] = relative_to(root, directory);
  node["type"] = "directory";
  node["children"] = Json::array();
  return node;
}

// Lists a directory in the order the system returns it; false when it cannot be read.
bool list_directory(const fs::path& directory, std::vector<Entry>& entries) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    Entry entry;
    entry.path = it->path();
    entry.name = entry.path.filename().string();
    entry.sort_key = to_lower_utf8(entry.name);
    std::error_code type_ec;
    entry.type = it->symlink_status(type_ec).type();
    if (type_ec) entry.type = fs::file_type::unknown;
    entries.push_back(std::move(entry));
  }
  if (!ec) return true;
  if (ec == std::errc::permission_denied) {
    spdlog::warn("Permission denied: {}", directory.string());
  } else {
    spdlog::warn("Could not list {}: {}", directory.string(), ec.message());
  }
  return false;
}

void fill_children(Json& node, const fs::path& directory, const fs::path& root) {
  std::vector<Entry> entries;
  if (!list_directory(directory, entries)) return;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const bool a_file = a.type == fs::file_type::regular;
    const bool b_file = b.type == fs::file_type::regular;
    if (a_file != b_file) return b_file;
    return a.sort_key < b.sort_key;  // UTF-8 byte order is code-point order
  });
  Json& children = node["children"];
  for (auto& entry : entries) {
    if (entry.type == fs::file_type::directory) {
      Json child = directory_node(entry.path, root, entry.name);
      fill_children(child, entry.path, root);
      children.push_back(std::move(child));
    } else if (entry.type == fs::file_type::regular) {
      struct stat info {};
      if (::stat(entry.path.c_str(), &info) != 0) {
        spdlog::warn("Could not stat {}: {}", entry.path.string(), std::strerror(errno));
        continue;
      }
      Json file = Json::object();
      file["name"] = entry.name;
      file["path"] = relative_to(root, entry.path);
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
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                nanos / 1'000'000);
  return text;
}

Json build_file_tree(const fs::path& directory, const fs::path& root) {
  Json node = directory_node(directory, root, directory.filename().string());
  fill_children(node, directory, root);
  return node;
}

Json get_file_tree(const fs::path& files_dir, const fs::path& workspace_root) {
  std::error_code ec;
  if (!fs::exists(files_dir, ec)) {
    spdlog::warn("files/ folder not found at {} \u2013 returning empty tree.", files_dir.string());
    return directory_node(files_dir, workspace_root, "files");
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
