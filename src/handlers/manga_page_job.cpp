// Single-page jobs of the manga service.

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "handlers/job_support.hpp"
#include "handlers/manga_replies.hpp"
#include "handlers/manga_service.hpp"
#include "manga/folder_images.hpp"
#include "pipeline/base64.hpp"
#include "pipeline/errors.hpp"

namespace pw {

namespace fs = std::filesystem;
using namespace manga;
using jobs::message_of;

Awaitable<void> MangaModuleManager::start_translation(const ConnectionPtr& connection,
                                                      MangaImageRequest request) {
  const std::string& job_id = request.job_id;
  const std::string& file_path = request.file_path;
  std::optional<Json> refusal;
  bool status_after = true;
  if (job_id.empty()) {
    refusal = error_reply("", file_path, "validate", "No job_id provided");
    status_after = false;
  } else if (state_ != MangaState::ready) {
    refusal = error_reply(
        job_id, file_path, "validate",
        "Manga module is not ready (current state: " + std::string(state_name(state_)) + ")");
  } else if (!active_jobs_.empty()) {
    refusal = error_reply(job_id, file_path, "validate", "Manga module is busy with another job");
  } else if (batch_active_) {
    refusal =
        error_reply(job_id, file_path, "validate", "Manga module is busy with a folder batch job");
  } else if (!active_backend_loaded(registry_.get_status())) {
    refusal = error_reply(job_id, file_path, "translate",
                          "No active shared translator backend is loaded");
  }
  fs::path source;
  const std::string client_path = trimmed(file_path);
  if (!refusal) {
    std::string problem;
    if (!client_path.empty()) {
      const ContainedPath resolved = resolve_within(workspace_root_, client_path, resolved_files_);
      std::error_code ec;
      if (!resolved.path || !resolved.inside)
        problem = "Invalid file path";
      else if (!fs::exists(*resolved.path, ec))
        problem = "File not found";
      else if (!has_extension_in(*resolved.path, IMAGE_EXTENSIONS))
        problem = "Only image files are supported";
      else
        source = *resolved.path;
    } else if (request.image_base64.empty()) {
      problem = "No file_path or image_base64 provided";
    }
    if (!problem.empty()) {
      refusal = error_reply(job_id, file_path, "validate", problem);
      status_after = false;
    }
  }
  if (refusal) {
    co_await send(connection, *refusal);
    if (status_after) co_await send_status(connection);
    co_return;
  }
  auto job = std::make_shared<MangaJobRecord>();
  job->job_id = job_id;
  job->connection = connection;
  job->audience = running_->add(loop_, "manga_image", job_id, connection);
  job->file_path = client_path;
  active_jobs_[job_id] = job;
  if (!client_path.empty()) request.image_base64.clear();  // the file is the page
  job->task = spawn(loop_, [this, job, source, request = std::move(request)]() {
    return run_translation_job(job, source, request);
  });
  co_await send_status(connection);
}

Awaitable<void> MangaModuleManager::run_translation_job(std::shared_ptr<MangaJobRecord> job,
                                                        fs::path source,
                                                        MangaImageRequest request) {
  co_await job_gate_.acquire();
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    if (state_ == MangaState::ready) state_ = MangaState::running;
  }
  co_await send_status(job->connection);

  Json outcome;
  try {
    const Components components = components_;
    PageRequest page{.source = source,
                     .image_base64 = std::move(request.image_base64),
                     .source_lang = request.source_lang,
                     .target_lang = request.target_lang,
                     .backend = request.translator,
                     .save_step_outputs = request.save_step_outputs,
                     .persist_result = request.persist_result,
                     .progress_type = "manga_translation_progress"};
    // The reply is built on the worker too: a large page takes a while to encode.
    auto work = [this, job, page, components] {
      const PageRun run = execute_translation_sync(*job, page, components);
      Json reply = message_of("manga_translation_result");
      reply["job_id"] = job->job_id;
      reply["file_path"] = job->file_path;
      reply["translated_image_base64"] = base64_encode(run.page_jpeg);
      reply["output_path"] = run.output_path;
      reply["width"] = nullable(run.width);
      reply["height"] = nullable(run.height);
      reply["page"] = run.document.to_json();
      return reply;
    };
    outcome = co_await on_worker(work);
  } catch (const PipelineCancelledError&) {
    outcome = message_of("manga_translation_cancelled");
    outcome["job_id"] = job->job_id;
    outcome["file_path"] = job->file_path;
  } catch (const MangaTranslationError& e) {
    const std::string stage = e.step() && !e.step()->empty() ? *e.step() : job->stage();
    outcome = error_reply(job->job_id, job->file_path, stage.empty() ? "process" : stage, e.what());
  } catch (const std::exception& e) {
    spdlog::error("Unexpected manga translation error\n{}", e.what());
    const std::string stage = job->stage();
    outcome = error_reply(job->job_id, job->file_path, stage.empty() ? "process" : stage, e.what());
  }
  co_await job->audience->send(outcome);
  running_->remove(job->audience);
  if (auto it = active_jobs_.find(job->job_id); it != active_jobs_.end() && it->second == job)
    active_jobs_.erase(it);
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    last_used_at_ = utc_timestamp();
    if (state_ == MangaState::running && active_jobs_.empty() && !batch_active_)
      state_ = MangaState::ready;
  }
  co_await send_status(job->connection);
  job_gate_.release();
}

MangaModuleManager::PageRun MangaModuleManager::execute_translation_sync(
    MangaJobRecord& job, const PageRequest& request, const Components& components) const {
  const fs::path& source = request.source;
  const auto [source_name, target_name] = language_names(request.source_lang, request.target_lang);
  if (job.cancel_event->load())
    throw PipelineCancelledError("Manga translation cancelled", "preprocess");
  if (request.image_base64.empty() && source.empty())
    throw std::runtime_error("No image file path provided");
  if (!components.adapter) throw std::runtime_error("Shared translator adapter is not loaded");
  if (!components.pipeline) throw std::runtime_error("Manga processing resources are not loaded");
  components.adapter->source_lang = source_name;
  components.adapter->target_lang = target_name;
  components.adapter->backend_name = request.backend;
  components.adapter->folder = source.empty() ? fs::path() : source.parent_path();

  const PageStageCallback progress = [&](const std::string& stage, int current, int total,
                                        const std::optional<std::string>& detail) {
    job.set_stage(stage);
    Json message = Json::object();
    message["type"] = request.progress_type;
    message["job_id"] = job.job_id;
    message["file_path"] = job.file_path;
    message["stage"] = stage;
    message["current"] = current;
    message["total"] = total;
    message["detail"] = detail.value_or("");
    for (const auto& [key, value] : request.extra_fields.items()) message[key] = value;
    try {
      job.audience->post(std::move(message));
    } catch (const std::exception&) {
      spdlog::debug("Failed to emit manga payload from worker thread");
    }
  };
  const auto cancel = job.cancel_event;
  const PagePipelineInput input{.source = source,
                                .image_base64 = request.image_base64,
                                .source_lang = source_name,
                                .target_lang = target_name,
                                .save_step_outputs = request.save_step_outputs};
  PagePipelineOutput result = components.pipeline->translate_page(
      input, components.adapter, progress, [cancel] { return cancel->load(); });

  PageRun run;
  run.page_jpeg = std::move(result.page_jpeg);
  run.width = result.width;
  run.height = result.height;
  PageDocument& document = run.document;
  document.source_path = source.empty() ? "" : relative_to(resolved_root_, source);
  document.source_lang = source_name;
  document.target_lang = target_name;
  document.engine = request.backend.empty() ? registry_.get_status().active_backend
                                            : request.backend;
  document.width = result.width.value_or(0);
  document.height = result.height.value_or(0);
  document.blocks = std::move(result.blocks);
  if (request.persist_result && !source.empty()) {
    const fs::path output =
        source.parent_path() / (source.stem().string() + "_manga_translation.jpg");
    write_page_outputs(output, run.page_jpeg, document);
    run.output_path = document.output_path;
  }
  return run;
}

Awaitable<void> MangaModuleManager::cancel_translation(const ConnectionPtr& connection,
                                                       const std::string& job_id) {
  auto it = active_jobs_.find(job_id);
  if (it == active_jobs_.end()) {
    co_await send(connection, error_reply(job_id, "", "cancel", "Unknown manga translation job"));
    co_return;
  }
  it->second->cancel_requested = true;
  it->second->cancel_event->store(true);
  co_await send_status(connection);
}

}  // namespace pw
