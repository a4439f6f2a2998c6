#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/async.hpp"
#include "core/json.hpp"
#include "handlers/job_support.hpp"
#include "handlers/running_jobs.hpp"
#include "jobs/job_table.hpp"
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
      const AudiencePtr& audience, const FolderRequest& request, const std::filesystem::path&)>;
  // Why a request is refused ("" to accept it), beyond what every batch checks.
  using CheckRequest = std::function<std::string(const FolderRequest&)>;
  // Where a batch writes a file's output (a request to skip files whose
  // output exists checks there).
  using OutputOf =
      std::function<std::filesystem::path(const FolderRequest&, const std::filesystem::path&)>;

  // `kind` names the documents ("txt", "epub"); `job_kind` the batch in the
  // list of running jobs ("text_folder", "epub_folder").
  FolderBatches(std::string kind, std::string job_kind, std::string suffix,
                FolderBatchMessages messages, jobs::Workspace workspace,
                TranslateFile translate_file, OutputOf output_of, CheckRequest check,
                std::shared_ptr<RunningJobs> running);

  // Answers "translate_<kind>_folder": refused requests get a complete message
  // with zero counts; a running batch of the same job id is replaced.
  Awaitable<void> start(const ConnectionPtr& connection, FolderRequest request);
  // Answers "cancel_<kind>_folder": stops the batch named by `job_id`, if any.
  Awaitable<void> cancel(CancelFolderRequest request);
  // Batches run on without viewers; the connection only stops hearing of them.
  void on_disconnect(const ConnectionPtr& connection);

 private:
  Awaitable<void> run(AudiencePtr audience, FolderRequest request, std::filesystem::path folder,
                      std::uint64_t serial);
  // False when the file failed (reported, and the batch goes on).
  Awaitable<bool> run_file(const AudiencePtr& audience, const FolderRequest& request,
                           const std::filesystem::path& file);
  Json complete(const Json& job_id, int succeeded, int failed) const;

  std::string kind_;
  std::string job_kind_;
  std::string suffix_;
  FolderBatchMessages messages_;
  jobs::Workspace workspace_;
  TranslateFile translate_file_;
  JobTable<std::string> batches_;
  std::shared_ptr<RunningJobs> running_;
  OutputOf output_of_;
  CheckRequest check_;
};

}  // namespace pw
