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
      const AudiencePtr& audience, const std::string& job_id, const std::filesystem::path&)>;

  // `kind` names the documents ("txt", "epub"); `job_kind` the batch in the
  // list of running jobs ("text_folder", "epub_folder").
  FolderBatches(std::string kind, std::string job_kind, std::string suffix,
                FolderBatchMessages messages, jobs::Workspace workspace,
                TranslateFile translate_file, std::shared_ptr<RunningJobs> running);

  // Answers "translate_<kind>_folder": refused requests get a complete message
  // with zero counts; a running batch of the same job id is replaced.
  Awaitable<void> start(const ConnectionPtr& connection, FolderRequest request);
  // Answers "cancel_<kind>_folder": stops the batch named by `job_id`, if any.
  Awaitable<void> cancel(CancelFolderRequest request);
  // Batches run on without viewers; the connection only stops hearing of them.
  void on_disconnect(const ConnectionPtr& connection);

 private:
  Awaitable<void> run(AudiencePtr audience, std::string job_id, std::filesystem::path folder,
                      std::uint64_t serial);
  // False when the file failed (reported, and the batch goes on).
  Awaitable<bool> run_file(const AudiencePtr& audience, const std::string& job_id,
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
};

}  // namespace pw
