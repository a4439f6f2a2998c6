#include "handlers/folder_batches.hpp"

#include <spdlog/spdlog.h>

namespace pw {

namespace fs = std::filesystem;

using jobs::message_of;

FolderBatches::FolderBatches(std::string kind, std::string job_kind, std::string suffix,
                             FolderBatchMessages messages, jobs::Workspace workspace,
                             TranslateFile translate_file, OutputOf output_of, CheckRequest check,
                             std::shared_ptr<RunningJobs> running)
    : kind_(std::move(kind)),
      job_kind_(std::move(job_kind)),
      suffix_(std::move(suffix)),
      messages_(messages),
      workspace_(std::move(workspace)),
      translate_file_(std::move(translate_file)),
      running_(std::move(running)),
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
  const bool refused = check_ && !check_(request).empty();
  if (refused || !folder || !fs::is_directory(*folder, ec)) {
    co_await jobs::send_quietly(connection, complete(job_id, 0, 0));
    co_return;
  }
  AudiencePtr audience = running_->add(connection->executor(), job_kind_, id, connection);
  batches_.start(connection->executor(), id, [=, this, folder = *folder](std::uint64_t serial) {
    return run(audience, request, folder, serial);
  });
  spdlog::debug("Scheduled {} folder translation task {}", kind_, id);
}

Awaitable<void> FolderBatches::cancel(CancelFolderRequest request) {
  batches_.cancel(request.job_id);
  co_return;
}

void FolderBatches::on_disconnect(const ConnectionPtr& connection) {
  running_->leave(*connection, job_kind_, nullptr);
}

Awaitable<void> FolderBatches::run(AudiencePtr audience, FolderRequest request, fs::path folder,
                                   std::uint64_t serial) {
  const std::string& job_id = request.id;
  int succeeded = 0;
  int failed = 0;
  bool cancelled = false;
  try {
    // A large folder takes a while to walk: off the loop.
    const std::vector<fs::path> files = co_await on_worker_to_end([&] {
      std::vector<fs::path> found = jobs::list_files_with_suffix(folder, suffix_);
      std::erase_if(found, [](const fs::path& file) { return jobs::is_own_output(file); });
      return found;
    });
    Json started = message_of(messages_.started);
    started["job_id"] = job_id;
    started["total"] = files.size();
    started["files"] = Json::array();
    for (const auto& file : files) started["files"].push_back(workspace_.relative(file));
    co_await audience->send(started);
    for (std::size_t index = 0; index < files.size(); ++index) {
      std::error_code ec;
      const bool skipped =
          request.skip_existing && fs::exists(output_of_(request, files[index]), ec);
      Json file_started = message_of(skipped ? messages_.file_skipped : messages_.file_started);
      file_started["job_id"] = job_id;
      file_started["file_path"] = workspace_.relative(files[index]);
      file_started["index"] = index;
      file_started["total"] = files.size();
      co_await audience->send(file_started);
      if (skipped) continue;
      if (co_await run_file(audience, request, files[index])) {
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
    succeeded = failed = 0;
  }
  if (cancelled) {
    co_await asio::this_coro::reset_cancellation_state();
    spdlog::info("{} folder job {} cancelled", kind_, job_id);
  }
  batches_.finish(job_id, serial);
  co_await audience->send(complete(job_id, succeeded, failed));
  running_->remove(audience);
}

Awaitable<bool> FolderBatches::run_file(const AudiencePtr& audience, const FolderRequest& request,
                                        const fs::path& file) {
  const std::string& job_id = request.id;
  const std::string file_path = workspace_.relative(file);
  std::string failure;
  try {
    co_await translate_file_(audience, request, file);
    co_return true;
  } catch (const std::exception& e) {
    if (jobs::is_cancelled(e)) throw;
    failure = e.what();
  }
  spdlog::error("Error translating {} in {} folder job {}: {}", file_path, kind_, job_id, failure);
  Json error = message_of(messages_.file_error);
  error["job_id"] = job_id;
  error["file_path"] = file_path;
  error["error"] = failure;
  co_await audience->send(error);
  co_return false;
}

}  // namespace pw
