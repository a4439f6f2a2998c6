#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "handlers/folder_batches.hpp"
#include "handlers/job_support.hpp"
#include "jobs/job_table.hpp"
#include "server/connection.hpp"
#include "translators/translator_registry.hpp"

namespace pw {

// Plain-text translation: one file per connection at a time, and folder
// batches keyed by a job id of the client's choosing (not tied to the
// connection that started them). Jobs run as tasks on the loop; each
// translation call goes to the worker pool.
class TextJobsDispatcher {
 public:
  TextJobsDispatcher(TranslatorRegistry& registry, std::filesystem::path workspace_root,
                     std::filesystem::path files_dir,
                     std::shared_ptr<RunningJobs> running = std::make_shared<RunningJobs>());

  Awaitable<void> start_file(const ConnectionPtr& connection, TranslateFileRequest request);
  Awaitable<void> cancel_file(const ConnectionPtr& connection);
  FolderBatches& folder_batches() { return folder_batches_; }
  Awaitable<void> on_disconnect(const ConnectionPtr& connection);

 private:
  Awaitable<void> translate_file(AudiencePtr audience, std::string file_path,
                                 std::filesystem::path path, long long chunk_size, bool bilingual,
                                 std::uint64_t serial);
  Awaitable<void> translate_folder_file(const AudiencePtr& audience, const FolderRequest& request,
                                        const std::filesystem::path& path);

  TranslatorRegistry& registry_;
  std::shared_ptr<RunningJobs> running_;
  jobs::Workspace workspace_;
  JobTable<std::uint64_t> file_translations_;  // by connection id
  FolderBatches folder_batches_;
};

// Every regular .txt file under `folder` at any depth (symbolic links are
// not followed), sorted by path component by component.
std::vector<std::filesystem::path> list_text_files(const std::filesystem::path& folder);

}  // namespace pw
