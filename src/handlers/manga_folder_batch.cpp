// Folder listings and folder batches of the manga service.

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "documents/output_names.hpp"
#include "handlers/job_support.hpp"
#include "handlers/manga_replies.hpp"
#include "handlers/manga_service.hpp"
#include "manga/folder_images.hpp"
#include "pipeline/errors.hpp"

namespace pw {

namespace fs = std::filesystem;
using namespace manga;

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
    set_error(reply, "Invalid folder path (path traversal detected)", ErrorCode::path_outside);
  } else if (!fs::is_directory(*folder, ec)) {
    set_error(reply, "Folder not found: " + folder_path, ErrorCode::not_found);
  } else {
    try {
      // A folder of many pages takes a while to list: off the loop.
      const auto files =
          co_await on_worker_to_end([&] { return list_folder_image_files(*folder); });
      for (const auto& file : files) reply["images"].push_back(relative_to(resolved_root_, file));
    } catch (const std::exception& e) {
      spdlog::error("Error listing folder images for {}\n{}", folder_path, e.what());
      reply["images"] = Json::array();
      set_error(reply, e, ErrorCode::internal);
    }
  }
  co_await send(connection, reply);
}

Refusal MangaModuleManager::check_folder_batch(const MangaFolderRequest& request,
                                               FolderBatchPlan& plan) const {
  std::error_code ec;
  if (request.job_id.empty()) return {"No job_id provided", ErrorCode::bad_request};
  if (state_ != MangaState::ready)
    return {"Manga module is not ready (current state: " + std::string(state_name(state_)) + ")",
            ErrorCode::not_loaded};
  if (!page_jobs().empty()) return {"Manga module is busy with another job", ErrorCode::busy};
  if (folder_batch()) return {"Manga module is busy with a folder batch job", ErrorCode::busy};
  const Refusal outside{"Invalid folder path (path traversal detected)", ErrorCode::path_outside};
  std::optional<fs::path> folder = resolve_folder(request.folder_path);
  if (!folder) return outside;
  if (!fs::is_directory(*folder, ec))
    return {"Folder not found: " + request.folder_path, ErrorCode::not_found};
  if (!request.output_folder.empty()) {
    plan.output = resolve_folder(request.output_folder);
    if (!plan.output) return outside;
    if (*plan.output == *folder)
      return {"Output folder must differ from the input folder", ErrorCode::bad_request};
    fs::create_directories(*plan.output);
  }
  plan.images = list_folder_image_files(*folder);
  if (plan.images.empty())
    return {"No images found in folder: " + request.folder_path, ErrorCode::empty_input};
  return {};
}

Awaitable<void> MangaModuleManager::start_folder_batch(const ConnectionPtr& connection,
                                                       MangaFolderRequest request) {
  FolderBatchPlan plan;
  Refusal refusal;
  try {
    refusal = check_folder_batch(request, plan);
  } catch (const std::exception& e) {
    spdlog::error("Folder batch {} could not start: {}", request.job_id, e.what());
    refusal = {e.what(), code_of(e, ErrorCode::internal)};
  }
  if (!refusal.empty()) {
    co_await send(connection, folder_refusal(request.job_id, refusal));
    co_return;
  }
  spdlog::debug("Scheduled folder batch translation task {}", request.job_id);
  JobRegistry::Start start{.kind = JobKind::manga_folder,
                           .key = request.job_id,
                           .path = request.folder_path,
                           .owner = connection,
                           .stops_by_flag = true};
  jobs_->start(std::move(start),
               [this, request = std::move(request), plan = std::move(plan)](JobPtr job) {
                 return translate_folder(std::move(job), request, plan);
               });
}

Awaitable<void> MangaModuleManager::translate_folder(JobPtr job, MangaFolderRequest request,
                                                     FolderBatchPlan plan) {
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    state_ = MangaState::running;
  }
  co_await send_status(job->owner());

  const int total = static_cast<int>(plan.images.size());
  Json found = message_of("manga_folder_images_found");
  found["job_id"] = request.job_id;
  found["folder_path"] = request.folder_path;
  found["images"] = Json::array();
  for (const auto& image : plan.images)
    found["images"].push_back(relative_to(resolved_root_, image));
  found["total"] = total;
  co_await job->send(found);

  FolderTally tally;
  for (int index = 0; index < total && !tally.cancelled; ++index) {
    if (job->stop_requested()) {
      tally.cancelled = true;
      break;
    }
    co_await run_folder_page(job, request, plan, index, tally);
  }
  co_await finish_folder_batch(job, request, total, tally);
}

Awaitable<void> MangaModuleManager::run_folder_page(const JobPtr& job,
                                                    const MangaFolderRequest& request,
                                                    const FolderBatchPlan& plan, int index,
                                                    FolderTally& tally) {
  const int total = static_cast<int>(plan.images.size());
  const fs::path image = plan.images[static_cast<std::size_t>(index)];
  const std::string image_path = relative_to(resolved_root_, image);
  const fs::path target = manga_folder_page_output(image, plan.output.value_or(fs::path()));
  std::error_code ec;
  const bool skipped = request.skip_existing && fs::exists(target, ec);
  const Json started =
      page_message(skipped ? "manga_folder_image_skipped" : "manga_folder_image_started",
                   request.job_id, image_path, index, total);
  co_await job->send(started);
  if (skipped) co_return;

  PageRequest page{.source = image,
                   .source_lang = request.source_lang,
                   .target_lang = request.target_lang,
                   .backend = request.translator,
                   .progress_type = "manga_folder_image_progress",
                   .extra_fields = page_fields(image_path, index, total)};
  const Components components = components_;
  std::string failure;
  ErrorCode code = ErrorCode::internal;
  PageDocument document;
  // An edit of another page in flight finishes first.
  co_await job_gate_.acquire();
  try {
    auto work = [this, job, image_path, page, components, target] {
      PageRun run = execute_translation_sync(*job, image_path, page, components);
      fs::create_directories(target.parent_path());
      write_page_outputs(target, run.page_jpeg, run.document);
      return std::move(run.document);
    };
    document = co_await on_worker(work);
  } catch (const PipelineCancelledError&) {
    tally.cancelled = true;
  } catch (const std::exception& e) {
    failure = e.what();
    code = code_of(e, ErrorCode::internal);
  }
  job_gate_.release();
  if (tally.cancelled) co_return;
  if (failure.empty()) {
    ++tally.succeeded;
    Json complete =
        page_message("manga_folder_image_complete", request.job_id, image_path, index, total);
    complete["output_path"] = document.output_path;
    complete["page"] = document.to_json();
    co_await job->send(complete);
  } else {
    spdlog::error("Error translating {} in batch job {}\n{}", image_path, request.job_id, failure);
    ++tally.failed;
    Json error = page_message("manga_folder_image_error", request.job_id, image_path, index, total);
    set_error(error, failure, code);
    co_await job->send(error);
  }
}

Awaitable<void> MangaModuleManager::finish_folder_batch(const JobPtr& job,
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
  co_await job->send(end);
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    last_used_at_ = utc_timestamp();
    if (state_ == MangaState::running && page_jobs().empty()) state_ = MangaState::ready;
  }
  co_await send_status(job->owner());
}

Awaitable<void> MangaModuleManager::cancel_folder_translation(const ConnectionPtr& connection,
                                                              const std::string& job_id) {
  JobPtr batch = jobs_->find(JobKind::manga_folder, job_id);
  if (!batch) {
    co_await send(connection,
                  folder_refusal(job_id, {"No active folder batch job with id: " + job_id,
                                          ErrorCode::unknown_job}));
    co_return;
  }
  batch->cancel();
}

}  // namespace pw
