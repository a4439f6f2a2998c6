#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "handlers/folder_batches.hpp"
#include "handlers/job_support.hpp"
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
                     std::shared_ptr<JobRegistry> jobs = std::make_shared<JobRegistry>());

  Awaitable<void> start_file(const ConnectionPtr& connection, TranslateFileRequest request);
  Awaitable<void> cancel_file(const ConnectionPtr& connection, CancelFileRequest request);
  FolderBatches& folder_batches() { return folder_batches_; }
  const std::shared_ptr<JobRegistry>& jobs() const { return jobs_; }

 private:
  Awaitable<void> translate_file(JobPtr job, std::filesystem::path path, long long chunk_size,
                                 bool bilingual);
  Awaitable<void> translate_folder_file(const JobPtr& job, const FolderRequest& request,
                                        const std::filesystem::path& path);

  TranslatorRegistry& registry_;
  std::shared_ptr<JobRegistry> jobs_;
  jobs::Workspace workspace_;
  FolderBatches folder_batches_;
};

// Every regular .txt file under `folder` at any depth (symbolic links are
// not followed), sorted by path component by component.
std::vector<std::filesystem::path> list_text_files(const std::filesystem::path& folder);

}  // namespace pw
