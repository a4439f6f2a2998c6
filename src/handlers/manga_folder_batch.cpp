// Folder listings and folder batches of the manga service.

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "handlers/manga_replies.hpp"
#include "handlers/manga_service.hpp"
#include "manga/folder_images.hpp"
#include "openrouter/request_pool.hpp"
#include "page/image_processor.hpp"
#include "pipeline/errors.hpp"
#include "pipeline/image_codec.hpp"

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
                                                       const Json& message) {
  const std::string folder_path = text_of(message, "folder_path");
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

Awaitable<void> MangaModuleManager::translate_folder(ConnectionPtr connection, Json message) {
  const std::string job_id = trimmed(text_of(message, "job_id"));
  const std::string folder_path = trimmed(text_of(message, "folder_path"));
  const std::string output_folder = trimmed(text_of(message, "output_folder"));
  std::string refusal;
  std::optional<fs::path> folder;
  std::optional<fs::path> output;
  std::vector<fs::path> images;
  std::error_code ec;
  try {
    if (job_id.empty())
      refusal = "No job_id provided";
    else if (state_ != "ready")
      refusal = "Manga module is not ready (current state: " + state_ + ")";
    else if (!active_jobs_.empty())
      refusal = "Manga module is busy with another job";
    else if (batch_active_)
      refusal = "Manga module is busy with a folder batch job";
    else if (!(folder = resolve_folder(folder_path)))
      refusal = "Invalid folder path (path traversal detected)";
    else if (!fs::is_directory(*folder, ec))
      refusal = "Folder not found: " + folder_path;
    else if (!output_folder.empty() && !(output = resolve_folder(output_folder)))
      refusal = "Invalid folder path (path traversal detected)";
    else if (output && *output == *folder)
      refusal = "Output folder must differ from the input folder";
    if (refusal.empty() && output) fs::create_directories(*output);
    if (refusal.empty()) {
      images = list_folder_image_files(*folder);
      if (images.empty()) refusal = "No images found in folder: " + folder_path;
    }
  } catch (const std::exception& e) {
    spdlog::error("Folder batch {} could not start: {}", job_id, e.what());
    co_return;
  }
  if (!refusal.empty()) {
    co_await send(connection, folder_refusal(job_id, refusal));
    co_return;
  }

  batch_id_ = job_id;
  batch_cancel_ = std::make_shared<std::atomic<bool>>(false);
  batch_active_ = true;
  batch_finished_.emplace(loop_);
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    state_ = "running";
  }
  co_await send_status(connection);

  const int total = static_cast<int>(images.size());
  Json found = message_of("manga_folder_images_found");
  found["job_id"] = job_id;
  found["folder_path"] = folder_path;
  found["images"] = Json::array();
  for (const auto& image : images) found["images"].push_back(relative_to(resolved_root_, image));
  found["total"] = total;
  co_await send(connection, found);

  const std::string source_lang = text_of(message, "source_lang", "Japanese");
  const std::string target_lang = text_of(message, "target_lang", "English");
  const std::string backend = text_of(message, "translator");
  int succeeded = 0;
  int failed = 0;
  bool cancelled = false;
  for (int index = 0; index < total; ++index) {
    if (batch_cancel_->load()) {
      cancelled = true;
      break;
    }
    const fs::path image = images[static_cast<std::size_t>(index)];
    const std::string image_path = relative_to(resolved_root_, image);
    const Json started =
        page_message("manga_folder_image_started", job_id, image_path, index, total);
    co_await send(connection, started);

    auto job = std::make_shared<MangaJobRecord>();
    job->job_id = job_id;
    job->connection = connection;
    job->file_path = image_path;
    job->cancel_event = batch_cancel_;
    const Json extra = page_fields(image_path, index, total);
    const Components components = components_;
    const fs::path target = output ? *output / image.filename()
                                   : image.parent_path() / (image.stem().string() + "_translated" +
                                                            image.extension().string());
    std::string failure;
    bool page_cancelled = false;
    std::string written;
    try {
      auto work = [this, job, image, source_lang, target_lang, backend, extra, components, target] {
        const PageRun run =
            execute_translation_sync(*job, image, "", source_lang, target_lang, backend, false,
                                     false, "manga_folder_image_progress", extra, components);
        fs::create_directories(target.parent_path());
        write_file_atomically(target, base64_decode(run.translated_image_base64));
        return target;
      };
      const fs::path result = co_await on_worker(work);
      written = relative_to(resolved_root_, result);
    } catch (const PipelineCancelledError&) {
      page_cancelled = true;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (page_cancelled) {
      cancelled = true;
      break;
    }
    if (failure.empty()) {
      ++succeeded;
      Json complete = page_message("manga_folder_image_complete", job_id, image_path, index, total);
      complete["output_path"] = written;
      co_await send(connection, complete);
    } else {
      spdlog::error("Error translating {} in batch job {}\n{}", image_path, job_id, failure);
      ++failed;
      Json error = page_message("manga_folder_image_error", job_id, image_path, index, total);
      error["error"] = failure;
      co_await send(connection, error);
    }
  }

  Json end = message_of(cancelled ? "manga_folder_cancelled" : "manga_folder_complete");
  end["job_id"] = job_id;
  end["folder_path"] = folder_path;
  if (cancelled) {
    end["processed"] = succeeded + failed;
    end["total"] = total;
  } else {
    end["total"] = total;
    end["succeeded"] = succeeded;
    end["failed"] = failed;
  }
  co_await send(connection, end);
  batch_id_.reset();
  batch_cancel_.reset();
  batch_active_ = false;
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    last_used_at_ = utc_timestamp();
    if (state_ == "running" && active_jobs_.empty()) state_ = "ready";
  }
  if (batch_finished_) batch_finished_->set();
  co_await send_status(connection);
}

Awaitable<void> MangaModuleManager::cancel_folder_translation(const ConnectionPtr& connection,
                                                              const Json& message) {
  const std::string job_id = text_of(message, "job_id");
  if (!batch_active_ || !batch_id_ || *batch_id_ != job_id) {
    co_await send(connection,
                  folder_refusal(job_id, "No active folder batch job with id: " + job_id));
    co_return;
  }
  batch_cancel_->store(true);
}

}  // namespace pw
