/*
 * Loads and releases the components that manga jobs share, and reports each step to the client
 * that asked. A load claims the state, then builds the components one after another until the
 * module is ready; an unload marks the state, stops and awaits the jobs, then releases everything.
 * The state lock is held for short changes of state, the component lock for a whole build or
 * release. Where both are needed, the component lock is taken first and the state lock inside it.
 */
#include "handlers/manga_service.hpp"

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "handlers/job_support.hpp"
#include "handlers/manga_replies.hpp"
#include "handlers/state_changes.hpp"
#include "manga/folder_images.hpp"
#include "openrouter/request_pool.hpp"
#include "pipeline/errors.hpp"
#include "pipeline/settings.hpp"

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
  // Reached only by a value outside the enum. The switch has no default label, so compilers can
  // warn when a new state lacks a case.
  return "error";
}

// The resolved paths are computed from the members because the parameters have already been moved
// from. Members are initialised in the order of their declaration, so workspace_root_ and
// files_dir_ must stay declared above them. A path that cannot be resolved is kept as given.
MangaModuleManager::MangaModuleManager(Executor loop, TranslatorRegistry& registry,
                                       RequestPool& request_pool, fs::path workspace_root,
                                       fs::path files_dir, std::shared_ptr<JobRegistry> jobs,
                                       PagePipelineFactory make_pipeline)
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

MangaModuleManager::~MangaModuleManager() = default;

Json MangaModuleManager::get_status() const {
  Json status = Json::object();
  status["state"] = state_name(state_);
  status["load_step"] = load_step_ ? Json(*load_step_) : Json(nullptr);
  status["loaded_components"] = loaded_components_;
  Json jobs = Json::array();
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
  // The code is sent only beside an error: error_code_ keeps its last value when error_ is reset,
  // so on its own it may be stale.
  if (error_) status["code"] = code_name(error_code_);
  status["loaded_at"] = loaded_at_ ? Json(*loaded_at_) : Json(nullptr);
  status["last_used_at"] = last_used_at_ ? Json(*last_used_at_) : Json(nullptr);
  // Until the detector step is done, and again after a release, both engines are reported as null.
  status["engines"] =
      components_.engines ? *components_.engines : Json{{"detector", nullptr}, {"ocr", nullptr}};
  return status;
}

// Failures to send are swallowed, so a client that has gone away does not abort the load or unload
// that was reporting to it.
Awaitable<void> MangaModuleManager::send(const ConnectionPtr& connection, const Json& message) {
  try {
    co_await connection->send(message);
  } catch (const std::exception&) {
    spdlog::debug("Failed to send manga payload");
  }
}

Awaitable<void> MangaModuleManager::send_status(const ConnectionPtr& connection) {
  Json status = message_of("manga_module_status");
  status.update(get_status());
  co_await send(connection, status);
  // The other connections hear of each change of state (not of every report).
  if (state_ != announced_state_) {
    announced_state_ = state_;
    tell_others(connection, state_changed_message(registry_.get_status(), get_status()));
  }
}

Awaitable<void> MangaModuleManager::send_progress(const ConnectionPtr& connection,
                                                  const char* event,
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

JobPtr MangaModuleManager::folder_batch() const {
  std::vector<JobPtr> batches = jobs_->of_kind(JobKind::manga_folder);
  return batches.empty() ? nullptr : batches.front();
}

Awaitable<void> MangaModuleManager::load(const ConnectionPtr& connection, const std::string& source,
                                         const std::string& target) {
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    // A load that is under way or done is answered with the status alone. After an error the load
    // may be tried again.
    if (state_ == MangaState::loading || state_ == MangaState::running ||
        state_ == MangaState::ready) {
      // Released before sending, so that a slow client does not keep others waiting for the state.
      lock.unlock();
      co_await send_status(connection);
      co_return;
    }
    // Claimed under the lock, so a second load arriving during the build takes the early return
    // above.
    state_ = MangaState::loading;
    load_step_ = "detector";
    error_.reset();
    loaded_components_.clear();
  }
  co_await send_progress(connection, "load_started", "Loading manga translation module");
  co_await send_status(connection);

  // Held to the end of the function, including the clean-up after a failure. A release still in
  // progress finishes before the first component is built.
  AsyncMutex::Lock building = co_await component_lock_.lock();
  const auto [source_name, target_name] = language_names(source, target);
  std::string failure;
  try {
    struct Step {
      const char* name;
      const char* next;
      const char* done;
    };
    const Step steps[] = {{"detector", "cropper", "Textbox detector loaded"},
                          {"cropper", "ocr", "Textbox cropper ready"},
                          {"ocr", "inpainter", "OCR processor loaded"},
                          {"inpainter", "translator", "Inpainter ready"},
                          {"translator_adapter", "done", "Manga module ready"}};
    // The order matters: the detector step makes the pipeline that the next three steps load into,
    // and the adapter step turns the state to ready. load_step_ names what comes next, so once
    // "detector" is done it reads "cropper".
    for (const Step& step : steps) {
      const std::string name = step.name;
      co_await build_component(name, source_name, target_name);
      {
        AsyncMutex::Lock lock = co_await state_lock_.lock();
        loaded_components_.push_back(name);
        load_step_ = step.next;
        if (name == "translator_adapter") {
          state_ = MangaState::ready;
          loaded_at_ = last_used_at_ = utc_timestamp();
        }
      }
      co_await send_progress(connection, "component_loaded", std::string(step.done), step.name);
      co_await send_status(connection);
    }
  } catch (const std::exception& e) {
    // A cancelled coroutine is not a failed load: the exception travels on and no error state is
    // recorded.
    if (is_cancellation(std::current_exception())) throw;
    failure = e.what();
    error_code_ = code_of(e, ErrorCode::engine_failed);
  }
  if (failure.empty()) co_return;
  spdlog::error("Failed to load manga module\n{}", failure);
  // Drops whatever was built before the failing step, so that a later attempt starts from empty
  // components.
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

// Expects the caller to hold component_lock_. The adapter is made directly on the loop; the other
// steps run on a worker, and their exceptions surface at the co_await.
Awaitable<void> MangaModuleManager::build_component(const std::string& name,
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
    // The factory and the options are captured by copy, so the worker does not read members of
    // this object.
    auto open = [make = make_pipeline_, options] {
      return std::shared_ptr<PagePipeline>(make(options));
    };
    components_.pipeline = co_await on_worker(open);
  }
  // This extra reference keeps the pipeline alive while the worker loads into it, whatever happens
  // to components_ meanwhile.
  const std::shared_ptr<PagePipeline> pipeline = components_.pipeline;
  auto build = [pipeline, name] { pipeline->load(name); };
  co_await on_worker(build);
  if (name == "detector") components_.engines = pipeline->engines();
}

// The caller must hold component_lock_, as this function does not take it. The members are emptied
// on the loop first, so nobody can pick up a component that is being closed; closing then runs on
// a worker, adapter before pipeline.
Awaitable<void> MangaModuleManager::release_components() {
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

Awaitable<void> MangaModuleManager::unload(const ConnectionPtr& connection, bool force) {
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
  std::vector<JobPtr> running = page_jobs();
  if (JobPtr batch = folder_batch()) running.push_back(batch);
  for (const JobPtr& job : running) {
    // Force changes nothing but this log line: jobs are asked to stop either way, and the unload
    // waits for them.
    if (force && job->running())
      spdlog::info("Force flag received for job {}; using cooperative cancellation only.",
                   job->key());
    job->cancel();
  }
  // All jobs were asked to stop before the first wait, so they wind down side by side. Neither
  // lock is held here, so a job that needs one can still finish.
  for (const JobPtr& job : running) co_await job->join();

  // Also waits for a load that is still building; its components are then released with the rest.
  AsyncMutex::Lock releasing = co_await component_lock_.lock();
  std::string failure;
  try {
    co_await release_components();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Retaken for the final state and unlocked in both branches before anything is sent, as in load.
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
    lock.unlock();
    co_await send_progress(connection, "unload_failed", "Manga module unload failed: " + failure);
  }
  co_await send_status(connection);
}

}  // namespace pw
