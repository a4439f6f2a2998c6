// Folder listings and folder batches of the manga service.

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "handlers/job_support.hpp"
#include "handlers/manga_replies.hpp"
#include "handlers/manga_service.hpp"
#include "manga/folder_images.hpp"
#include "pipeline/errors.hpp"

namespace pw {

namespace fs = std::filesystem;
using namespace manga;
using jobs::message_of;

std::optional<fs::path> MangaModuleManager::resolve_folder(const std::string& folder_path) const {
  std::string relative = folder_path;
  if (relative.starts_with("files/") || relative.starts_with("files\\")) relative.erase(0, 6);
  const ContainedPath resolved = resolve_within(files_dir_, relative, resolved_files_);
  if (!resolved.path || !resolved.inside) return std::nullopt;
  return resolved.path;
}

Awaitable<void> MangaModuleManager::list_folder_images(const ConnectionPtr& connection,
                                                       FolderImagesRequest request) {
  const std::string& folder_path = request.folder_path;
  Json reply = message_of("folder_images_list");
  reply["folder_path"] = folder_path;
  reply["images"] = Json::array();
  const std::optional<fs::path> folder = resolve_folder(folder_path);
  std::error_code ec;
  if (!folder) {
    reply["error"] = "Invalid folder path (path traversal detected)";
  } else if (!fs::is_directory(*folder, ec)) {
    reply["error"] = "Folder not found: " + folder_path;
  } else {
    try {
      // A folder of many pages takes a while to list: off the loop.
      const auto files =
          co_await on_worker_to_end([&] { return list_folder_image_files(*folder); });
      for (const auto& file : files) reply["images"].push_back(relative_to(resolved_root_, file));
    } catch (const std::exception& e) {
      spdlog::error("Error listing folder images for {}\n{}", folder_path, e.what());
      reply["images"] = Json::array();
      reply["error"] = e.what();
    }
  }
  co_await send(connection, reply);
}

std::string MangaModuleManager::check_folder_batch(const MangaFolderRequest& request,
                                                   FolderBatchPlan& plan) const {
  std::error_code ec;
  if (request.job_id.empty()) return "No job_id provided";
  if (state_ != MangaState::ready)
    return "Manga module is not ready (current state: " + std::string(state_name(state_)) + ")";
  if (!active_jobs_.empty()) return "Manga module is busy with another job";
  if (batch_active_) return "Manga module is busy with a folder batch job";
  std::optional<fs::path> folder = resolve_folder(request.folder_path);
  if (!folder) return "Invalid folder path (path traversal detected)";
  if (!fs::is_directory(*folder, ec)) return "Folder not found: " + request.folder_path;
  if (!request.output_folder.empty()) {
    plan.output = resolve_folder(request.output_folder);
    if (!plan.output) return "Invalid folder path (path traversal detected)";
    if (*plan.output == *folder) return "Output folder must differ from the input folder";
    fs::create_directories(*plan.output);
  }
  plan.images = list_folder_image_files(*folder);
  if (plan.images.empty()) return "No images found in folder: " + request.folder_path;
  return "";
}

Awaitable<void> MangaModuleManager::translate_folder(ConnectionPtr connection,
                                                     MangaFolderRequest request) {
  FolderBatchPlan plan;
  std::string refusal;
  try {
    refusal = check_folder_batch(request, plan);
  } catch (const std::exception& e) {
    spdlog::error("Folder batch {} could not start: {}", request.job_id, e.what());
    co_return;
  }
  if (!refusal.empty()) {
    co_await send(connection, folder_refusal(request.job_id, refusal));
    co_return;
  }

  batch_id_ = request.job_id;
  batch_audience_ = running_->add(loop_, "manga_folder", request.job_id, connection);
  batch_cancel_ = std::make_shared<std::atomic<bool>>(false);
  batch_active_ = true;
  batch_finished_.emplace(loop_);
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    state_ = MangaState::running;
  }
  co_await send_status(connection);

  const int total = static_cast<int>(plan.images.size());
  Json found = message_of("manga_folder_images_found");
  found["job_id"] = request.job_id;
  found["folder_path"] = request.folder_path;
  found["images"] = Json::array();
  for (const auto& image : plan.images)
    found["images"].push_back(relative_to(resolved_root_, image));
  found["total"] = total;
  co_await batch_audience_->send(found);

  FolderTally tally;
  for (int index = 0; index < total && !tally.cancelled; ++index) {
    if (batch_cancel_->load()) {
      tally.cancelled = true;
      break;
    }
    co_await run_folder_page(connection, request, plan, index, tally);
  }
  co_await finish_folder_batch(connection, request, total, tally);
}

Awaitable<void> MangaModuleManager::run_folder_page(const ConnectionPtr& connection,
                                                    const MangaFolderRequest& request,
                                                    const FolderBatchPlan& plan, int index,
                                                    FolderTally& tally) {
  const int total = static_cast<int>(plan.images.size());
  const fs::path image = plan.images[static_cast<std::size_t>(index)];
  const std::string image_path = relative_to(resolved_root_, image);
  const fs::path target =
      plan.output ? *plan.output / image.filename()
                  : image.parent_path() /
                        (image.stem().string() + "_translated" + image.extension().string());
  std::error_code ec;
  const bool skipped = request.skip_existing && fs::exists(target, ec);
  const Json started =
      page_message(skipped ? "manga_folder_image_skipped" : "manga_folder_image_started",
                   request.job_id, image_path, index, total);
  co_await batch_audience_->send(started);
  if (skipped) co_return;

  auto job = std::make_shared<MangaJobRecord>();
  job->job_id = request.job_id;
  job->connection = connection;
  job->audience = batch_audience_;
  job->file_path = image_path;
  job->cancel_event = batch_cancel_;
  PageRequest page{.source = image,
                   .source_lang = request.source_lang,
                   .target_lang = request.target_lang,
                   .backend = request.translator,
                   .progress_type = "manga_folder_image_progress",
                   .extra_fields = page_fields(image_path, index, total)};
  const Components components = components_;
  std::string failure;
  PageDocument document;
  // An edit of another page in flight finishes first.
  co_await job_gate_.acquire();
  try {
    auto work = [this, job, page, components, target] {
      PageRun run = execute_translation_sync(*job, page, components);
      fs::create_directories(target.parent_path());
      write_page_outputs(target, run.page_jpeg, run.document);
      return std::move(run.document);
    };
    document = co_await on_worker(work);
  } catch (const PipelineCancelledError&) {
    tally.cancelled = true;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  job_gate_.release();
  if (tally.cancelled) co_return;
  if (failure.empty()) {
    ++tally.succeeded;
    Json complete =
        page_message("manga_folder_image_complete", request.job_id, image_path, index, total);
    complete["output_path"] = document.output_path;
    complete["page"] = document.to_json();
    co_await batch_audience_->send(complete);
  } else {
    spdlog::error("Error translating {} in batch job {}\n{}", image_path, request.job_id, failure);
    ++tally.failed;
    Json error = page_message("manga_folder_image_error", request.job_id, image_path, index, total);
    error["error"] = failure;
    co_await batch_audience_->send(error);
  }
}

Awaitable<void> MangaModuleManager::finish_folder_batch(const ConnectionPtr& connection,
                                                        const MangaFolderRequest& request,
                                                        int total, const FolderTally& tally) {
  Json end = message_of(tally.cancelled ? "manga_folder_cancelled" : "manga_folder_complete");
  end["job_id"] = request.job_id;
  end["folder_path"] = request.folder_path;
  if (tally.cancelled) {
    end["processed"] = tally.succeeded + tally.failed;
    end["total"] = total;
  } else {
    end["total"] = total;
    end["succeeded"] = tally.succeeded;
    end["failed"] = tally.failed;
  }
  co_await batch_audience_->send(end);
  running_->remove(batch_audience_);
  batch_id_.reset();
  batch_cancel_.reset();
  batch_active_ = false;
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    last_used_at_ = utc_timestamp();
    if (state_ == MangaState::running && active_jobs_.empty()) state_ = MangaState::ready;
  }
  if (batch_finished_) batch_finished_->set();
  co_await send_status(connection);
}

Awaitable<void> MangaModuleManager::cancel_folder_translation(const ConnectionPtr& connection,
                                                              const std::string& job_id) {
  if (!batch_active_ || !batch_id_ || *batch_id_ != job_id) {
    co_await send(connection,
                  folder_refusal(job_id, "No active folder batch job with id: " + job_id));
    co_return;
  }
  batch_cancel_->store(true);
}

}  // namespace pw
