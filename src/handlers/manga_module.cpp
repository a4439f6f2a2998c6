/*
 * Keeps one set of page-translation components loaded and lends it to the jobs that translate
 * pages. load() builds the set step by step and unload() stops the jobs before releasing it;
 * `component_lock_` keeps builds and releases apart, while `state_lock_` guards each change of
 * `state_`. Jobs bracket their work with begin_work and end_work, which switch between ready and
 * running. translate_page runs on a worker and writes the request into the one shared adapter, so
 * its callers must hold the job gate. Results go back as a page image plus a document, which can
 * be written side by side.
 */
#include "handlers/manga_module.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "documents/output_names.hpp"
#include "handlers/job_support.hpp"
#include "handlers/manga_replies.hpp"
#include "handlers/state_changes.hpp"
#include "manga/folder_images.hpp"
#include "openrouter/request_pool.hpp"
#include "page_common/base64.hpp"
#include "page_common/errors.hpp"
#include "page_common/settings.hpp"

namespace pw {

namespace fs = std::filesystem;
using namespace manga;

const char* state_name(MangaState state) {
  switch (state) {
    case MangaState::unloaded:
      return "unloaded";
    case MangaState::loading:
      return "loading";
    case MangaState::ready:
      return "ready";
    case MangaState::running:
      return "running";
    case MangaState::unloading:
      return "unloading";
    case MangaState::error:
      return "error";
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // when a new state is not named.
  return "error";
}

// The resolved paths are built from the members, since the parameters have been moved from by
// then. This relies on the members being declared in that order. A path that cannot be resolved is
// kept as given. The gate gets a single permit, which makes pages take turns.
MangaModule::MangaModule(Executor loop, TranslatorRegistry& registry, RequestPool& request_pool,
                         fs::path workspace_root, fs::path files_dir,
                         std::shared_ptr<JobRegistry> jobs, PagePipelineFactory make_pipeline)
    : loop_(loop),
      registry_(registry),
      request_pool_(request_pool),
      make_pipeline_(std::move(make_pipeline)),
      jobs_(std::move(jobs)),
      workspace_root_(std::move(workspace_root)),
      files_dir_(std::move(files_dir)),
      resolved_root_(resolve_path(workspace_root_).value_or(workspace_root_)),
      resolved_files_(resolve_path(files_dir_).value_or(files_dir_)),
      state_lock_(loop),
      component_lock_(loop),
      job_gate_(loop, 1) {}

MangaModule::~MangaModule() = default;

// Absent values are reported as null so the keys stay put, except `code`, which appears only along
// with an error.
Json MangaModule::status_report() const {
  Json status = Json::object();
  status["state"] = state_name(state_);
  status["load_step"] = load_step_ ? Json(*load_step_) : Json(nullptr);
  status["loaded_components"] = loaded_components_;
  Json jobs = Json::array();
  // Only single-page jobs are listed. A folder batch or volume shows through the running state
  // instead.
  for (const JobPtr& job : page_jobs()) {
    Json entry = Json::object();
    entry["job_id"] = job->key();
    entry["file_path"] = job->path();
    const std::string stage = job->stage();
    entry["stage"] = stage.empty() ? "queued" : stage;
    entry["cancel_requested"] = job->stop_requested();
    jobs.push_back(std::move(entry));
  }
  status["active_jobs"] = std::move(jobs);
  const RegistryStatus translators = registry_.get_status();  // never waits for a translation
  status["translator_backend"] = translators.active_backend;
  status["translator_ready"] = active_backend_loaded(translators);
  status["error"] = error_ ? Json(*error_) : Json(nullptr);
  if (error_) status["code"] = code_name(error_code_);
  status["loaded_at"] = loaded_at_ ? Json(*loaded_at_) : Json(nullptr);
  status["last_used_at"] = last_used_at_ ? Json(*last_used_at_) : Json(nullptr);
  // Before any engines are chosen the same three keys are sent with null values.
  status["engines"] = components_.engines
                          ? *components_.engines
                          : Json{{"detector", nullptr}, {"ocr", nullptr}, {"inpainter", nullptr}};
  return status;
}

Awaitable<void> MangaModule::begin_work() {
  AsyncMutex::Lock lock = co_await state_lock_.lock();
  // Any other state is left alone, so a job that begins during an unload does not overwrite
  // unloading.
  if (state_ == MangaState::ready) state_ = MangaState::running;
}

Awaitable<void> MangaModule::end_work(const JobPtr& ending) {
  AsyncMutex::Lock lock = co_await state_lock_.lock();
  last_used_at_ = utc_timestamp();
  const std::vector<JobPtr> running = work_jobs();
  // The ending job may still be in the registry, so it is left out of the count; otherwise it
  // would keep the module running by itself.
  const bool others =
      std::any_of(running.begin(), running.end(), [&](const JobPtr& job) { return job != ending; });
  // During an unload the state is unloading, and a job that ends then must not turn it back to
  // ready.
  if (state_ == MangaState::running && !others) state_ = MangaState::ready;
}

// Failures are swallowed so that a client that has gone away cannot break off a load, an unload or
// a batch.
Awaitable<void> MangaModule::send(const ConnectionPtr& connection, const Json& message) {
  try {
    co_await connection->send(message);
  } catch (const std::exception&) {
    spdlog::debug("Failed to send manga payload");
  }
}

Awaitable<void> MangaModule::send_status(const ConnectionPtr& connection) {
  Json status = message_of("manga_module_status");
  status.update(status_report());
  co_await send(connection, status);
  // The other connections hear of each change of state (not of every report).
  if (state_ != announced_state_) {
    // Recorded before the others are told, so the same change is not announced twice. The report
    // is built afresh because the state may have moved on while the send above was suspended.
    announced_state_ = state_;
    tell_others(connection, state_changed_message(registry_.get_status(), status_report()));
  }
}

Awaitable<void> MangaModule::send_progress(const ConnectionPtr& connection, const char* event,
                                           const std::optional<std::string>& text,
                                           const char* component) {
  Json progress = message_of("manga_module_progress");
  progress["state"] = state_name(state_);
  progress["load_step"] = load_step_ ? Json(*load_step_) : Json(nullptr);
  progress["message"] = text ? Json(*text) : Json(nullptr);
  progress["event"] = event;
  if (component) progress["component"] = component;
  if (state_ == MangaState::error && error_) progress["code"] = code_name(error_code_);
  co_await send(connection, progress);
}

// Gives the first batch found, or null. MangaFolderBatch::check refuses a new batch while this
// returns one.
JobPtr MangaModule::folder_batch() const {
  std::vector<JobPtr> batches = jobs_->of_kind(JobKind::manga_folder);
  return batches.empty() ? nullptr : batches.front();
}

std::vector<JobPtr> MangaModule::work_jobs() const {
  std::vector<JobPtr> jobs = page_jobs();
  for (JobKind kind : {JobKind::manga_folder, JobKind::manga_volume})
    for (JobPtr& job : jobs_->of_kind(kind)) jobs.push_back(std::move(job));
  return jobs;
}

// Does nothing but report the status when the module is loading, ready or running; the requested
// languages are then ignored. After an error or an unload it builds everything from the start.
Awaitable<void> MangaModule::load(const ConnectionPtr& connection, LoadMangaRequest request) {
  const std::string& source = request.source_lang;
  const std::string& target = request.target_lang;
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    if (state_ == MangaState::loading || state_ == MangaState::running ||
        state_ == MangaState::ready) {
      // The lock is let go before sending, so a slow client does not block other state changes.
      lock.unlock();
      co_await send_status(connection);
      co_return;
    }
    // Set under the lock before anything is sent, so a second load arriving meanwhile sees loading
    // and backs off.
    state_ = MangaState::loading;
    load_step_ = "detector";
    error_.reset();
    loaded_components_.clear();
    loaded_source_lang_ = source;
    loaded_target_lang_ = target;
  }
  co_await send_progress(connection, "load_started", "Loading manga translation module");
  co_await send_status(connection);

  // Waits for a release still in progress, and is held to the end of the function so that the
  // cleanup after a failure is covered too.
  AsyncMutex::Lock building = co_await component_lock_.lock();
  const auto [source_name, target_name] = language_names(source, target);
  std::string failure;
  try {
    struct Step {
      const char* name;
      const char* next;
      const char* done;
    };
    // Each row gives the component to build, the step to report once it is built, and the message
    // for people. When "detector" is done, `load_step_` becomes "cropper". The order is fixed: the
    // detector step makes the pipeline that the next three load into.
    const Step steps[] = {{"detector", "cropper", "Textbox detector loaded"},
                          {"cropper", "ocr", "Textbox cropper ready"},
                          {"ocr", "inpainter", "OCR processor loaded"},
                          {"inpainter", "translator", "Inpainter ready"},
                          {"translator_adapter", "done", "Manga module ready"}};
    for (const Step& step : steps) {
      const std::string name = step.name;
      // Runs without the state lock, which is taken only for the short update afterwards, so a
      // long model load does not block other users of that lock.
      co_await build_component(name, source_name, target_name);
      {
        AsyncMutex::Lock lock = co_await state_lock_.lock();
        loaded_components_.push_back(name);
        load_step_ = step.next;
        // Only the last step makes the module ready; until then jobs that need a ready module are
        // refused.
        if (name == "translator_adapter") {
          state_ = MangaState::ready;
          loaded_at_ = last_used_at_ = utc_timestamp();
        }
      }
      co_await send_progress(connection, "component_loaded", std::string(step.done), step.name);
      co_await send_status(connection);
    }
  } catch (const std::exception& e) {
    // A cancelled coroutine is not a failed load, so the exception travels on instead of being
    // recorded as an error.
    if (is_cancellation(std::current_exception())) throw;
    failure = e.what();
    error_code_ = code_of(e, ErrorCode::engine_failed);
  }
  if (failure.empty()) co_return;
  spdlog::error("Failed to load manga module\n{}", failure);
  // Components built before the failing step are released first, so a module in the error state
  // holds none of them.
  co_await release_components();
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    state_ = MangaState::error;
    load_step_.reset();
    error_ = failure;
    loaded_components_.clear();
  }
  co_await send_progress(connection, "load_failed", "Manga module load failed: " + failure);
  co_await send_status(connection);
}

// Expects the caller to hold `component_lock_`. The adapter is made directly on the loop; the
// other steps load into the pipeline on a worker.
Awaitable<void> MangaModule::build_component(const std::string& name,
                                             const std::string& source_name,
                                             const std::string& target_name) {
  if (name == "translator_adapter") {
    components_.adapter =
        std::make_shared<SharedTranslatorAdapter>(registry_, source_name, target_name);
    co_return;
  }
  if (name == "detector") {
    // Opening the page module (on the first load) and reading the models
    // both take a while: off the loop.
    PagePipelineOptions options{.models_dir = workspace_root_ / "models",
                                .source_lang = source_name,
                                .target_lang = target_name,
                                .ocr_settings = config::ocr.to_dict(),
                                .request_pool = &request_pool_};
    auto open = [make = make_pipeline_, options] {
      return std::shared_ptr<PagePipeline>(make(options));
    };
    components_.pipeline = co_await on_worker(open);
  }
  // The worker gets its own shared pointer and name, so it never reads `components_` from another
  // thread.
  const std::shared_ptr<PagePipeline> pipeline = components_.pipeline;
  auto build = [pipeline, name] { pipeline->load(name); };
  co_await on_worker(build);
  // The detector step chooses the detector and recogniser, the inpainter
  // step finds a learned inpainter.
  if (name == "detector" || name == "inpainter") components_.engines = pipeline->engines();
}

Awaitable<void> MangaModule::release_components() {
  // Emptied on the loop before the worker starts, so later readers of `components_` do not pick up
  // parts that are being closed.
  Components released = std::exchange(components_, Components{});
  auto release = [released, pool = &request_pool_]() mutable {
    if (released.adapter) released.adapter->close();
    released.adapter.reset();
    if (released.pipeline) released.pipeline->close();
    released.pipeline.reset();
    // Queued web-service calls are dropped; a later page starts a fresh pool.
    pool->shutdown();
  };
  co_await on_worker(release);
}

// Goes through the same path from the error state as from ready. The new state is set before the
// jobs are stopped, so folder batches asked for in the meantime are refused.
Awaitable<void> MangaModule::unload(const ConnectionPtr& connection, UnloadMangaRequest request) {
  const bool force = request.force;
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    if (state_ == MangaState::unloaded) {
      lock.unlock();
      co_await send_status(connection);
      co_return;
    }
    state_ = MangaState::unloading;
    load_step_.reset();
    error_.reset();
  }
  co_await send_progress(connection, "unload_started", "Unloading manga module");
  co_await send_status(connection);

  // Page jobs and a folder batch use the components: stop them and let them end first.
  const std::vector<JobPtr> running = work_jobs();
  for (const JobPtr& job : running) {
    // `force` changes only what is logged; the jobs are stopped the same way with or without it.
    if (force && job->running())
      spdlog::info("Force flag received for job {}; using cooperative cancellation only.",
                   job->key());
    job->cancel();
  }
  // All jobs were told to stop before the first wait, so they wind down together. The state lock
  // must not be held here: a folder batch calls end_work on its way out, which takes that lock,
  // and the two would wait for each other.
  for (const JobPtr& job : running) co_await job->join();

  // A load still building finishes or fails before its components are released.
  AsyncMutex::Lock releasing = co_await component_lock_.lock();
  std::string failure;
  try {
    co_await release_components();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  AsyncMutex::Lock lock = co_await state_lock_.lock();
  if (failure.empty()) {
    state_ = MangaState::unloaded;
    load_step_.reset();
    error_.reset();
    loaded_components_.clear();
    lock.unlock();
    co_await send_progress(connection, "unloaded", "Manga module unloaded");
  } else {
    spdlog::error("Failed to unload manga module\n{}", failure);
    state_ = MangaState::error;
    error_ = failure;
    error_code_ = ErrorCode::internal;
    // Unlocked before the messages, as in the success branch, so that sending does not hold the
    // state lock.
    lock.unlock();
    co_await send_progress(connection, "unload_failed", "Manga module unload failed: " + failure);
  }
  co_await send_status(connection);
}

// Blocks until the page is done, so it belongs on a worker, with the job gate held by the caller.
// It throws when the job was already stopped, when there is neither an image path nor inline data,
// or when a component is missing.
MangaModule::PageRun MangaModule::translate_page(RunningJob& job, const std::string& file_path,
                                                 const PageRequest& request,
                                                 const Components& components) const {
  const fs::path& source = request.source;
  const auto [source_name, target_name] = language_names(request.source_lang, request.target_lang);
  if (job.stop_requested())
    throw PipelineCancelledError("Manga translation cancelled", "preprocess");
  if (request.image_base64.empty() && source.empty())
    throw std::runtime_error("No image file path provided");
  if (!components.adapter) throw std::runtime_error("Shared translator adapter is not loaded");
  if (!components.pipeline) throw std::runtime_error("Manga processing resources are not loaded");
  // The adapter is shared between pages, so each field is set anew. Without this a page would
  // inherit the languages, backend or context of the one before, and count its usage again.
  components.adapter->source_lang = source_name;
  components.adapter->target_lang = target_name;
  components.adapter->backend_name = request.backend;
  components.adapter->folder = source.empty() ? fs::path() : source.parent_path();
  components.adapter->context = request.context;
  components.adapter->usage = {};

  const PageStageCallback progress = [&](const std::string& stage, int current, int total,
                                         const std::optional<std::string>& detail) {
    job.set_stage(stage);
    Json message = Json::object();
    message["type"] = request.progress_type;
    message["job_id"] = job.key();
    message["file_path"] = file_path;
    message["stage"] = stage;
    message["current"] = current;
    message["total"] = total;
    message["detail"] = detail.value_or("");
    // A job that counts its own progress keeps the stage's count apart.
    if (request.extra_fields.contains("current")) {
      // For a batch page whose extra fields hold current 3 and total 10, at step 2 of 5 in a
      // stage, this sends stage_current 2 and stage_total 5, while current and total become 3 and
      // 10.
      message["stage_current"] = current;
      message["stage_total"] = total;
    }
    // Added last, so these fields replace standard ones of the same name.
    for (const auto& [key, value] : request.extra_fields.items()) message[key] = value;
    // A progress message that cannot be posted is dropped; the translation goes on.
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
                                .save_step_outputs = request.save_step_outputs,
                                .reading_direction = request.reading_direction,
                                .translate_outside = request.translate_outside,
                                .cleaning = request.cleaning};
  PagePipelineOutput result = components.pipeline->translate_page(
      input, components.adapter, progress, [cancel] { return cancel->load(); });
  // Usage was reset above, so this adds just this page's share to the job.
  job.add_usage(components.adapter->usage);

  PageRun run;
  run.page_jpeg = std::move(result.page_jpeg);
  run.width = result.width;
  run.height = result.height;
  PageDocument& document = run.document;
  document.source_path = source.empty() ? "" : relative_to(resolved_root_, source);
  document.source_lang = source_name;
  document.target_lang = target_name;
  // An empty backend means the active one, and the document records its actual name.
  document.engine =
      request.backend.empty() ? registry_.get_status().active_backend : request.backend;
  // The document stores 0 for an unknown size, while the run keeps the optional empty.
  document.width = result.width.value_or(0);
  document.height = result.height.value_or(0);
  document.translate_outside = request.translate_outside;
  document.cleaning = request.cleaning;
  document.blocks = std::move(result.blocks);
  // An inline image has no source to derive an output name from, so it is not saved here even when
  // asked.
  if (request.persist_result && !source.empty()) {
    write_page_outputs(manga_page_output(source), run.page_jpeg, document);
    run.output_path = document.output_path;
  }
  return run;
}

// The output path is set before the document is serialised, so the JSON holds it too, and the
// caller's document is updated as well. The image is written first, so a document on disk does not
// precede its page.
void MangaModule::write_page_outputs(const fs::path& output, const std::string& page_jpeg,
                                     PageDocument& document) const {
  write_file_atomically(output, page_jpeg);
  document.output_path = relative_to(resolved_root_, output);
  write_file_atomically(page_document_path(output), document.to_json().dump(2) + "\n");
}

}  // namespace pw
