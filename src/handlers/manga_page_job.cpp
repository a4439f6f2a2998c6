// Single-page jobs of the manga service.

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "documents/output_names.hpp"
#include "handlers/job_support.hpp"
#include "handlers/manga_replies.hpp"
#include "handlers/manga_service.hpp"
#include "manga/folder_images.hpp"
#include "pipeline/base64.hpp"
#include "pipeline/errors.hpp"

namespace pw {

namespace fs = std::filesystem;
using namespace manga;

// Checks the request, registers the job and returns; the result is sent later by
// run_translation_job. The checks form one chain in which the first failure wins, and the path is
// looked at only when the module could take the job.
Awaitable<void> MangaModuleManager::start_translation(const ConnectionPtr& connection,
                                                      MangaImageRequest request) {
  const std::string& job_id = request.job_id;
  const std::string& file_path = request.file_path;
  std::optional<Json> refusal;
  // Decides whether a status message follows a refusal. It does when the module's condition is the
  // cause, and does not when the request itself is at fault, as with a missing job_id or a bad
  // path.
  bool status_after = true;
  auto refuse = [&](const char* stage, const std::string& text, ErrorCode code) {
    refusal = error_reply(job_id, file_path, stage, text, code);
  };
  if (job_id.empty()) {
    refuse("validate", "No job_id provided", ErrorCode::bad_request);
    status_after = false;
  } else if (state_ != MangaState::ready) {
    refuse("validate",
           "Manga module is not ready (current state: " + std::string(state_name(state_)) + ")",
           ErrorCode::not_loaded);
  } else if (!page_jobs().empty()) {
    // The state alone is not enough here: it stays `ready` until a registered job has passed the
    // gate, so a job still waiting there shows up only in this list.
    refuse("validate", "Manga module is busy with another job", ErrorCode::busy);
  } else if (folder_batch()) {
    refuse("validate", "Manga module is busy with a folder batch job", ErrorCode::busy);
  } else if (!active_backend_loaded(registry_.get_status())) {
    refuse("translate", "No active shared translator backend is loaded", ErrorCode::not_loaded);
  }
  fs::path source;
  const std::string client_path = trimmed(file_path);
  if (!refusal) {
    Refusal problem;
    if (!client_path.empty()) {
      const ContainedPath resolved = resolve_within(workspace_root_, client_path, resolved_files_);
      std::error_code ec;
      if (!resolved.path || !resolved.inside)
        problem = {"Invalid file path", ErrorCode::path_outside};
      else if (!fs::exists(*resolved.path, ec))
        problem = {"File not found", ErrorCode::not_found};
      else if (!has_extension_in(*resolved.path, IMAGE_EXTENSIONS))
        problem = {"Only image files are supported", ErrorCode::unsupported_type};
      else
        source = *resolved.path;
    } else if (request.image_base64.empty()) {
      // An inline image is needed only without a path; when both are sent, the path decides.
      problem = {"No file_path or image_base64 provided", ErrorCode::bad_request};
    }
    if (!problem.empty()) {
      refuse("validate", problem.text, problem.code);
      status_after = false;
    }
  }
  if (refusal) {
    co_await send(connection, *refusal);
    if (status_after) co_await send_status(connection);
    co_return;
  }
  if (!client_path.empty()) request.image_base64.clear();  // the file is the page
  // `job_id` refers into `request`, so these fields are filled before the request is moved into
  // the lambda below, and it is not used after that. The key is what cancel_translation later
  // looks the job up by.
  JobRegistry::Start start{.kind = JobKind::manga_image,
                           .key = job_id,
                           .path = client_path,
                           .owner = connection,
                           .stops_by_flag = true};
  jobs_->start(std::move(start), [this, source, request = std::move(request)](JobPtr job) {
    return run_translation_job(std::move(job), source, request);
  });
  co_await send_status(connection);
}

// Takes the job from the gate to its final message: wait for the gate, mark the module running,
// translate on a worker, send the outcome, settle the state, then let the next job in. Failures of
// the translation become an outcome message, so the steps after it still run.
Awaitable<void> MangaModuleManager::run_translation_job(JobPtr job, fs::path source,
                                                        MangaImageRequest request) {
  co_await job_gate_.acquire();
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    // Only `ready` moves to `running`; if the module has reached another state while the job
    // waited, that state is left alone. The lock covers just this change and is released before
    // the status is sent.
    if (state_ == MangaState::ready) state_ = MangaState::running;
  }
  co_await send_status(job->owner());

  Json outcome;
  try {
    // The copy holds its own references to the components for the length of the job, even if the
    // module replaces them.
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
      const PageRun run = execute_translation_sync(*job, job->path(), page, components);
      Json reply = message_of("manga_translation_result");
      reply["job_id"] = job->key();
      reply["file_path"] = job->path();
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
    outcome["job_id"] = job->key();
    outcome["file_path"] = job->path();
  } catch (const MangaTranslationError& e) {
    // Names the stage by the best source at hand: the step in the error, else the last stage the
    // progress callback recorded, else "process".
    const std::string stage = e.step() && !e.step()->empty() ? *e.step() : job->stage();
    outcome =
        error_reply(job->key(), job->path(), stage.empty() ? "process" : stage, e.what(), e.code());
  } catch (const std::exception& e) {
    spdlog::error("Unexpected manga translation error\n{}", e.what());
    const std::string stage = job->stage();
    outcome = error_reply(job->key(), job->path(), stage.empty() ? "process" : stage, e.what(),
                          code_of(e, ErrorCode::internal));
  }
  co_await job->send(outcome);
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    last_used_at_ = utc_timestamp();
    const std::vector<JobPtr> pages = page_jobs();
    // This job may still be in the registry, so it is left out of the count; otherwise it would
    // keep the module in `running` by itself. With another page job waiting, the state stays
    // `running`.
    const bool others =
        std::any_of(pages.begin(), pages.end(), [&](const JobPtr& other) { return other != job; });
    if (state_ == MangaState::running && !others && !folder_batch()) state_ = MangaState::ready;
  }
  co_await send_status(job->owner());
  job_gate_.release();
}

// Blocking, so it runs on a worker, and the caller must hold the job gate because the shared
// adapter is set up here for this page. The document is built from the pipeline's result and
// written only when asked for.
MangaModuleManager::PageRun MangaModuleManager::execute_translation_sync(
    RunningJob& job, const std::string& file_path, const PageRequest& request,
    const Components& components) const {
  const fs::path& source = request.source;
  const auto [source_name, target_name] = language_names(request.source_lang, request.target_lang);
  // Catches a job cancelled while it waited at the gate, before the adapter is touched.
  if (job.stop_requested())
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
    // Recorded on the job so that run_translation_job can name the stage if an error does not.
    job.set_stage(stage);
    Json message = Json::object();
    message["type"] = request.progress_type;
    message["job_id"] = job.key();
    message["file_path"] = file_path;
    message["stage"] = stage;
    message["current"] = current;
    message["total"] = total;
    message["detail"] = detail.value_or("");
    // Copied last, so an extra field replaces a standard one of the same name.
    for (const auto& [key, value] : request.extra_fields.items()) message[key] = value;
    // A progress message that cannot be posted is dropped, since losing one is no reason to abort
    // the translation.
    try {
      job.post(std::move(message));
    } catch (const std::exception&) {
      spdlog::debug("Failed to emit manga payload from worker thread");
    }
  };
  const auto cancel = job.stop_flag();
  const PagePipelineInput input{.source = source,
                                .image_base64 = request.image_base64,
                                .source_lang = source_name,
                                .target_lang = target_name,
                                .save_step_outputs = request.save_step_outputs};
  // The pipeline is handed a callback that reads the job's stop flag, so a cancellation takes
  // effect at the points where the pipeline asks.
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
  // Without a named backend, the one active at this moment, after the translation, is recorded.
  document.engine =
      request.backend.empty() ? registry_.get_status().active_backend : request.backend;
  // An unknown size becomes 0 in the document, while the reply passes the same optional through
  // nullable.
  document.width = result.width.value_or(0);
  document.height = result.height.value_or(0);
  document.blocks = std::move(result.blocks);
  // The document must be complete by now, as it is written here. The output path is read after the
  // write; for an inline page or an unsaved result it stays empty.
  if (request.persist_result && !source.empty()) {
    write_page_outputs(manga_page_output(source), run.page_jpeg, document);
    run.output_path = document.output_path;
  }
  return run;
}

// Only asks the job to stop. The manga_translation_cancelled message comes from
// run_translation_job once the work has given up, so a job close to its end may still deliver its
// result.
Awaitable<void> MangaModuleManager::cancel_translation(const ConnectionPtr& connection,
                                                       const std::string& job_id) {
  JobPtr job = jobs_->find(JobKind::manga_image, job_id);
  if (!job) {
    co_await send(connection, error_reply(job_id, "", "cancel", "Unknown manga translation job",
                                          ErrorCode::unknown_job));
    co_return;
  }
  job->cancel();
  co_await send_status(connection);
}

}  // namespace pw
