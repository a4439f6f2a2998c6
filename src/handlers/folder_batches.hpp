#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/async.hpp"
#include "core/json.hpp"
#include "handlers/job_registry.hpp"
#include "handlers/job_support.hpp"
#include "server/connection.hpp"

namespace pw {

// The messages a folder batch of one kind reports through; the per-file
// progress and completion messages are the kind's own.
struct FolderBatchMessages {
  const char* started;
  const char* file_started;
  const char* file_skipped;  // with the members of file_started
  const char* file_error;
  const char* complete;
};

// Folder batches of one kind of document ("txt", "epub"): every file of a
// workspace folder whose name ends in the kind's suffix, translated one after
// another. A batch is keyed by a job id of the client's choosing and is not
// tied to the connection that started it.
class FolderBatches {
 public:
  // Translates one file of a batch and sends its progress and completion;
  // a failure is thrown (cancellation included).
  using TranslateFile = std::function<Awaitable<void>(
      const JobPtr& job, const FolderRequest& request, const std::filesystem::path&)>;
  // Why a request is refused ("" to accept it), beyond what every batch checks.
  using CheckRequest = std::function<std::string(const FolderRequest&)>;
  // Where a batch writes a file's output (a request to skip files whose
  // output exists checks there).
  using OutputOf =
      std::function<std::filesystem::path(const FolderRequest&, const std::filesystem::path&)>;

  // `kind` names the documents ("txt", "epub"); `job_kind` the batch in the
  // list of running jobs.
  FolderBatches(std::string kind, JobKind job_kind, std::string suffix,
                FolderBatchMessages messages, jobs::Workspace workspace,
                TranslateFile translate_file, OutputOf output_of, CheckRequest check,
                std::shared_ptr<JobRegistry> jobs);

  // Answers "translate_<kind>_folder": refused requests get a complete message
  // with zero counts; a running batch of the same job id is replaced.
  Awaitable<void> start(const ConnectionPtr& connection, FolderRequest request);
  // Answers "cancel_<kind>_folder": stops the batch named by `job_id`, if any.
  Awaitable<void> cancel(CancelFolderRequest request);

 private:
  Awaitable<void> run(JobPtr job, FolderRequest request, std::filesystem::path folder);
  // False when the file failed (reported, and the batch goes on).
  Awaitable<bool> run_file(const JobPtr& job, const FolderRequest& request,
                           const std::filesystem::path& file);
  Json complete(const Json& job_id, int succeeded, int failed) const;

  std::string kind_;
  JobKind job_kind_;
  std::string suffix_;
  FolderBatchMessages messages_;
  jobs::Workspace workspace_;
  TranslateFile translate_file_;
  std::shared_ptr<JobRegistry> jobs_;
  OutputOf output_of_;
  CheckRequest check_;
};

}  // namespace pw
