/*
 * Drives a batch over a folder, one file at a time, with the document-specific work supplied as
 * callbacks. Starting resolves and checks the folder, then registers a job whose coroutine lists
 * the files, announces them and runs each in turn. A file's own failure is reported and counted
 * while the batch goes on; cancellation passes through and ends it. Both ways, the job closes with
 * one message of counts.
 */
#include "handlers/folder_batches.hpp"

#include <spdlog/spdlog.h>

#include "documents/output_names.hpp"

namespace pw {

namespace fs = std::filesystem;

FolderBatches::FolderBatches(std::string kind, JobKind job_kind, std::string suffix,
                             FolderBatchMessages messages, jobs::Workspace workspace,
                             TranslateFile translate_file, OutputOf output_of, CheckRequest check,
                             std::shared_ptr<JobRegistry> jobs)
    : kind_(std::move(kind)),
      job_kind_(job_kind),
      suffix_(std::move(suffix)),
      messages_(messages),
      workspace_(std::move(workspace)),
      translate_file_(std::move(translate_file)),
      jobs_(std::move(jobs)),
      output_of_(std::move(output_of)),
      check_(std::move(check)) {}

Json FolderBatches::complete(const Json& job_id, int succeeded, int failed) const {
  Json message = message_of(messages_.complete);
  message["job_id"] = job_id;
  message["succeeded"] = succeeded;
  message["failed"] = failed;
  return message;
}

Awaitable<void> FolderBatches::start(const ConnectionPtr& connection, FolderRequest request) {
  const Json& job_id = request.job_id;
  const std::string& id = request.id;
  const std::string& folder_path = request.folder_path;
  std::optional<fs::path> folder;
  std::error_code ec;
  if (!id.empty() && !folder_path.empty()) folder = workspace_.resolve(folder_path);
  // The reason returned by the check is not sent on: a refused client sees only zero counts.
  const bool refused = check_ && !check_(request).empty();
  if (refused || !folder || !fs::is_directory(*folder, ec)) {
    co_await jobs::send_quietly(connection, complete(job_id, 0, 0));
    co_return;
  }
  // The closure keeps copies of the request and folder, and run takes its parameters by value, so
  // the coroutine does not depend on this frame or on the closure.
  jobs_->start(
      {.kind = job_kind_, .key = id, .path = folder_path, .owner = connection},
      [=, this, folder = *folder](JobPtr job) { return run(std::move(job), request, folder); });
  spdlog::debug("Scheduled {} folder translation task {}", kind_, id);
}

Awaitable<void> FolderBatches::cancel(CancelFolderRequest request) {
  // Found by job id alone, so a connection other than the one that started the batch can stop it.
  // An unknown id does nothing.
  if (JobPtr job = jobs_->find(job_kind_, request.job_id)) job->cancel();
  co_return;
}

Awaitable<void> FolderBatches::run(JobPtr job, FolderRequest request, fs::path folder) {
  const std::string& job_id = request.id;
  int succeeded = 0;
  int failed = 0;
  bool cancelled = false;
  try {
    // A large folder takes a while to walk: off the loop.
    const std::vector<fs::path> files = co_await on_worker_to_end([&] {
      std::vector<fs::path> found = jobs::list_files_with_suffix(folder, suffix_);
      // Outputs can share the folder and suffix of their sources; without this, a second batch
      // would translate the first one's results.
      std::erase_if(found, [](const fs::path& file) { return is_document_output(file); });
      return found;
    });
    Json started = message_of(messages_.started);
    started["job_id"] = job_id;
    started["total"] = files.size();
    started["files"] = Json::array();
    for (const auto& file : files) started["files"].push_back(workspace_.relative(file));
    co_await job->send(started);
    for (std::size_t index = 0; index < files.size(); ++index) {
      std::error_code ec;
      // Checked when the file's turn comes, so an output that appeared during the batch counts
      // too. Skipped files are in total but in neither count: 5 files with 2 skipped and 1 failed
      // close with 2 succeeded and 1 failed.
      const bool skipped =
          request.skip_existing && fs::exists(output_of_(request, files[index]), ec);
      Json file_started = message_of(skipped ? messages_.file_skipped : messages_.file_started);
      file_started["job_id"] = job_id;
      file_started["file_path"] = workspace_.relative(files[index]);
      file_started["index"] = index;
      file_started["total"] = files.size();
      co_await job->send(file_started);
      if (skipped) continue;
      if (co_await run_file(job, request, files[index])) {
        ++succeeded;
      } else {
        ++failed;
      }
    }
  } catch (const std::exception& e) {
    if (jobs::is_cancelled(e)) {
      cancelled = true;
    } else {
      spdlog::error("Unexpected error in {} folder job {}: {}", kind_, job_id, e.what());
    }
    // A batch that ends early reports zeros, even if some files were already finished.
    succeeded = failed = 0;
  }
  if (cancelled) {
    // Without the reset, the pending cancellation would make the awaits that follow throw, and the
    // closing message would be lost.
    co_await asio::this_coro::reset_cancellation_state();
    spdlog::info("{} folder job {} cancelled", kind_, job_id);
  }
  co_await job->finish(complete(job_id, succeeded, failed));
}

Awaitable<bool> FolderBatches::run_file(const JobPtr& job, const FolderRequest& request,
                                        const fs::path& file) {
  const std::string& job_id = request.id;
  const std::string file_path = workspace_.relative(file);
  std::string failure;
  ErrorCode code = ErrorCode::internal;
  try {
    co_await translate_file_(job, request, file);
    co_return true;
  } catch (const std::exception& e) {
    // Rethrown so that the whole batch stops; otherwise a cancellation would count as one failed
    // file and the next would start.
    if (jobs::is_cancelled(e)) throw;
    // The text is copied because the exception ends with its handler, and the message must be sent
    // after it, where co_await is allowed.
    failure = e.what();
    code = code_of(e, ErrorCode::internal);
  }
  spdlog::error("Error translating {} in {} folder job {}: {}", file_path, kind_, job_id, failure);
  Json error = message_of(messages_.file_error);
  error["job_id"] = job_id;
  error["file_path"] = file_path;
  set_error(error, failure, code);
  co_await job->send(error);
  co_return false;
}

}  // namespace pw
