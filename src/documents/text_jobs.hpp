#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "server/dispatcher.hpp"
#include "translators/translator_registry.hpp"

namespace pw {

// Plain-text translation: one file per connection at a time, and folder
// batches keyed by a job id of the client's choosing (not tied to the
// connection that started them). Jobs run as tasks on the loop; each
// translation call goes to the worker pool.
class TextJobsDispatcher : public Dispatcher {
 public:
  TextJobsDispatcher(TranslatorRegistry& registry, std::filesystem::path workspace_root,
                     std::filesystem::path files_dir);

  Awaitable<bool> handle(const std::string& type, const ConnectionPtr& connection,
                         const Json& message) override;
  Awaitable<void> on_disconnect(const ConnectionPtr& connection) override;

 private:
  struct Running {
    std::uint64_t serial;
    Task task;
  };

  Awaitable<void> start_file(const ConnectionPtr& connection, const Json& message);
  Awaitable<void> translate_file(ConnectionPtr connection, std::string file_path,
                                 std::filesystem::path path, long long chunk_size,
                                 std::uint64_t serial);
  Awaitable<void> start_folder(const ConnectionPtr& connection, const Json& message);
  Awaitable<void> translate_folder(ConnectionPtr connection, std::string job_id,
                                   std::filesystem::path folder, std::uint64_t serial);
  // Translates one file of a batch; false when it failed (already reported).
  Awaitable<bool> translate_folder_file(const ConnectionPtr& connection, const std::string& job_id,
                                        const std::filesystem::path& path);
  Awaitable<std::string> translate_on_worker(std::string text);
  std::string relative(const std::filesystem::path& path) const;

  TranslatorRegistry& registry_;
  std::filesystem::path workspace_root_;
  std::filesystem::path files_dir_;
  std::filesystem::path resolved_workspace_root_;
  std::map<std::uint64_t, Running> active_file_translations_;  // by connection id
  std::map<std::string, Running> active_folder_translations_;  // by job id
  std::uint64_t next_serial_ = 1;
};

// Every regular .txt file under `folder` at any depth (symbolic links are
// not followed), sorted by path component by component.
std::vector<std::filesystem::path> list_text_files(const std::filesystem::path& folder);

}  // namespace pw
