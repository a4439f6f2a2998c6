#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "documents/epub_writer.hpp"
#include "handlers/folder_batches.hpp"
#include "handlers/job_support.hpp"
#include "server/connection.hpp"
#include "translators/translator_registry.hpp"

namespace pw {

// EPUB translation: one resumable book per connection at a time (its state
// saved beside the book after every segment), status queries, and folder
// batches keyed by a job id of the client's choosing. Jobs run as tasks on
// the loop; extraction and each translation go to the worker pool.
class EpubJobsDispatcher {
 public:
  EpubJobsDispatcher(TranslatorRegistry& registry, std::filesystem::path workspace_root,
                     std::filesystem::path files_dir,
                     std::shared_ptr<JobRegistry> jobs = std::make_shared<JobRegistry>());

  Awaitable<void> start_book(const ConnectionPtr& connection, TranslateEpubRequest request);
  Awaitable<void> cancel_book(const ConnectionPtr& connection, CancelFileRequest request);
  Awaitable<void> send_status(const ConnectionPtr& connection, FileRequest request);
  // Answers "get_epub_segments": each segment of a book with its translation.
  Awaitable<void> send_segments(const ConnectionPtr& connection, FileRequest request);
  FolderBatches& folder_batches() { return folder_batches_; }
  const std::shared_ptr<JobRegistry>& jobs() const { return jobs_; }

 private:
  Awaitable<void> translate_book(JobPtr job, std::filesystem::path book, EpubOutputFormat format);
  // Writes a book's output in `format` at `output`; blocking.
  void write_output(const std::filesystem::path& book, const std::filesystem::path& output,
                    EpubOutputFormat format, const std::vector<std::string>& segments,
                    const std::vector<std::string>& translated) const;
  // The status members read from the book's progress file and output; blocking.
  void fill_status(Json& status, const std::filesystem::path& book) const;
  Awaitable<void> translate_folder_book(const JobPtr& job, const FolderRequest& request,
                                        const std::filesystem::path& book);

  TranslatorRegistry& registry_;
  std::shared_ptr<JobRegistry> jobs_;
  jobs::Workspace workspace_;
  FolderBatches folder_batches_;
};

}  // namespace pw
