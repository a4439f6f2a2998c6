#include "handlers/manga_module.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/files.hpp"
#include "core/language_codes.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "manga/folder_images.hpp"
#include "openrouter/request_pool.hpp"
#include "page/image_processor.hpp"
#include "pipeline/errors.hpp"
#include "pipeline/image_codec.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

bool active_backend_loaded(const RegistryStatus& status) {
  const auto& loaded = status.loaded_backends;
  return !status.active_backend.empty() &&
         std::find(loaded.begin(), loaded.end(), status.active_backend) != loaded.end();
}

Json message_of(const char* type) {
  Json message = Json::object();
  message["type"] = type;
  return message;
}

// A member as text: strings as they are, other values in their JSON form.
std::string text_of(const Json& message, const char* key, const std::string& fallback = "") {
  auto it = message.find(key);
  if (it == message.end() || it->is_null()) return fallback;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

bool flag_of(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

std::string trimmed(const std::string& text) {
  return std::string(trim_unicode(text));
}

std::pair<std::string, std::string> language_names(const std::string& source,
                                                   const std::string& target) {
  return {language_code_to_name(normalize_language_code(source, "ja"), "Japanese"),
          language_code_to_name(normalize_language_code(target, "en"), "English")};
}

Json error_reply(const std::string& job_id, const std::string& file_path, const std::string& stage,
                 const std::string& error) {
  Json reply = message_of("manga_translation_error");
  reply["job_id"] = job_id;
  reply["file_path"] = file_path;
  reply["stage"] = stage;
  reply["error"] = error;
  return reply;
}

// Which page of a folder batch a message is about.
Json page_fields(const std::string& image_path, int index, int total) {
  Json fields = Json::object();
  fields["image_path"] = image_path;
  fields["image_index"] = index;
  fields["total_images"] = total;
  return fields;
}

Json page_message(const char* type, const std::string& job_id, const std::string& image_path,
                  int index, int total) {
  Json message = message_of(type);
  message["job_id"] = job_id;
  message.update(page_fields(image_path, index, total));
  return message;
}

Json folder_refusal(const std::string& job_id, const std::string& error) {
  Json reply = page_message("manga_folder_image_error", job_id, "", 0, 0);
  reply["error"] = error;
  return reply;
}

Json nullable(const std::optional<int>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string utc_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string text = buffer;
  if (micros != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
    text += fraction;
  }
  return text + "+00:00";
}

std::string MangaJobRecord::stage() const {
  std::lock_guard lock(stage_mutex_);
  return stage_;
}

void MangaJobRecord::set_stage(std::string stage) {
  std::lock_guard lock(stage_mutex_);
  stage_ = std::move(stage);
}

MangaModuleManager::MangaModuleManager(Executor loop, TranslatorRegistry& registry,
                                       fs::path workspace_root, fs::path files_dir)
    : loop_(loop),
      registry_(registry),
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
  status["state"] = state_;
  status["load_step"] = load_step_ ? Json(*load_step_) : Json(nullptr);
  status["loaded_components"] = loaded_components_;
  Json jobs = Json::array();
  for (const auto& [id, job] : active_jobs_) {
    Json entry = Json::object();
    entry["job_id"] = job->job_id;
    entry["file_path"] = job->file_path;
    entry["stage"] = job->stage();
    entry["cancel_requested"] = job->cancel_requested;
    jobs.push_back(std::move(entry));
  }
  status["active_jobs"] = std::move(jobs);
  const RegistryStatus translators = registry_.get_status();  // never waits for a translation
  status["translator_backend"] = translators.active_backend;
  status["translator_ready"] = active_backend_loaded(translators);
  status["error"] = error_ ? Json(*error_) : Json(nullptr);
  status["loaded_at"] = loaded_at_ ? Json(*loaded_at_) : Json(nullptr);
  status["last_used_at"] = last_used_at_ ? Json(*last_used_at_) : Json(nullptr);
  return status;
}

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
}

Awaitable<void> MangaModuleManager::send_progress(const ConnectionPtr& connection,
                                                  const std::optional<std::string>& text) {
  Json progress = message_of("manga_module_progress");
  progress["state"] = state_;
  progress["load_step"] = load_step_ ? Json(*load_step_) : Json(nullptr);
  progress["message"] = text ? Json(*text) : Json(nullptr);
  co_await send(connection, progress);
}

void MangaModuleManager::start_folder_batch(const ConnectionPtr& connection, const Json& message) {
  Task task =
      spawn(loop_, [this, connection, message]() { return translate_folder(connection, message); });
  spdlog::debug("Scheduled folder batch translation task {}", text_of(message, "job_id"));
  std::erase_if(batch_tasks_, [](const Task& t) { return t.done(); });
  batch_tasks_.push_back(std::move(task));
}

// ---- load and unload ----

Awaitable<void> MangaModuleManager::load(const ConnectionPtr& connection, const std::string& source,
                                         const std::string& target) {
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    if (state_ == "loading" || state_ == "running" || state_ == "ready") {
      lock.unlock();
      co_await send_status(connection);
      co_return;
    }
    state_ = "loading";
    load_step_ = "detector";
    error_.reset();
    loaded_components_.clear();
  }
  co_await send_progress(connection, "Loading manga translation module");
  co_await send_status(connection);

  AsyncMutex::Lock building = co_await component_lock_.lock();
  const auto [source_name, target_name] = language_names(source, target);
  const fs::path detector_path = workspace_root_ / "models" / "detection" / "model-v8-1l.onnx";
  const fs::path ocr_dir = workspace_root_ / "models" / "ocr_model";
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
    for (const Step& step : steps) {
      const std::string name = step.name;
      if (name == "detector") {
        auto build = [source_name = source_name, detector_path] {
          return std::make_shared<TextboxDetector>(source_name, detector_path);
        };
        components_.detector = co_await on_worker(build);
      } else if (name == "cropper") {
        auto build = [source_name = source_name] {
          return std::make_shared<TextboxCropper>(source_name);
        };
        components_.cropper = co_await on_worker(build);
      } else if (name == "ocr") {
        auto build = [source_name = source_name, ocr_dir] {
          return std::make_shared<OCRProcessor>(source_name, std::nullopt,
                                                OCRProcessorOptions{.model_dir = ocr_dir});
        };
        components_.ocr = co_await on_worker(build);
      } else if (name == "inpainter") {
        auto build = [target_name = target_name] {
          return std::make_shared<typeset::TextboxInpainter>(target_name);
        };
        components_.inpainter = co_await on_worker(build);
      } else {
        components_.adapter =
            std::make_shared<SharedTranslatorAdapter>(registry_, source_name, target_name);
      }
      {
        AsyncMutex::Lock lock = co_await state_lock_.lock();
        loaded_components_.push_back(name);
        load_step_ = step.next;
        if (name == "translator_adapter") {
          state_ = "ready";
          loaded_at_ = last_used_at_ = utc_timestamp();
        }
      }
      co_await send_progress(connection, std::string(step.done));
      co_await send_status(connection);
    }
  } catch (const std::exception& e) {
    if (is_cancellation(std::current_exception())) throw;
    failure = e.what();
  }
  if (failure.empty()) co_return;
  spdlog::error("Failed to load manga module\n{}", failure);
  co_await release_components();
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    state_ = "error";
    load_step_.reset();
    error_ = failure;
    loaded_components_.clear();
  }
  co_await send_progress(connection, "Manga module load failed: " + failure);
  co_await send_status(connection);
}

Awaitable<void> MangaModuleManager::release_components() {
  Components released = std::exchange(components_, Components{});
  auto release = [released]() mutable {
    if (released.adapter) released.adapter->close();
    released.adapter.reset();
    released.inpainter.reset();
    if (released.ocr) released.ocr->close();
    released.ocr.reset();
    released.cropper.reset();
    if (released.detector) released.detector->close();
    released.detector.reset();
    // Queued web-service calls are dropped; a later page starts a fresh pool.
    shutdown_executor();
  };
  co_await on_worker(release);
}

Awaitable<void> MangaModuleManager::unload(const ConnectionPtr& connection, bool force) {
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    if (state_ == "unloaded") {
      lock.unlock();
      co_await send_status(connection);
      co_return;
    }
    state_ = "unloading";
    load_step_.reset();
    error_.reset();
  }
  co_await send_progress(connection, "Unloading manga module");
  co_await send_status(connection);

  std::vector<Task> waiting;
  for (auto& [id, job] : active_jobs_) {
    job->cancel_requested = true;
    job->cancel_event->store(true);
    if (force && job->task.valid() && !job->task.done())
      spdlog::info("Force flag received for job {}; using cooperative cancellation only.", id);
    waiting.push_back(job->task);
  }
  for (const Task& task : waiting) co_await task.join();
  // A folder batch uses the components too: stop it and let it end first.
  if (batch_active_ && batch_cancel_) {
    batch_cancel_->store(true);
    if (batch_finished_) co_await batch_finished_->wait();
  }

  AsyncMutex::Lock releasing = co_await component_lock_.lock();
  std::string failure;
  try {
    co_await release_components();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  AsyncMutex::Lock lock = co_await state_lock_.lock();
  if (failure.empty()) {
    state_ = "unloaded";
    load_step_.reset();
    error_.reset();
    loaded_components_.clear();
    lock.unlock();
    co_await send_progress(connection, "Manga module unloaded");
  } else {
    spdlog::error("Failed to unload manga module\n{}", failure);
    state_ = "error";
    error_ = failure;
    lock.unlock();
    co_await send_progress(connection, "Manga module unload failed: " + failure);
  }
  co_await send_status(connection);
}

Awaitable<void> MangaModuleManager::cleanup_client(const ConnectionPtr& connection) {
  std::vector<Task> waiting;
  for (auto& [id, job] : active_jobs_) {
    if (job->connection != connection) continue;
    job->cancel_requested = true;
    job->cancel_event->store(true);
    waiting.push_back(job->task);
  }
  for (const Task& task : waiting) co_await task.join();
}

// ---- single-image jobs ----

Awaitable<void> MangaModuleManager::start_translation(const ConnectionPtr& connection,
                                                      const Json& message) {
  const std::string job_id = trimmed(text_of(message, "job_id"));
  const std::string file_path = text_of(message, "file_path");
  std::optional<Json> refusal;
  bool status_after = true;
  if (job_id.empty()) {
    refusal = error_reply("", file_path, "validate", "No job_id provided");
    status_after = false;
  } else if (state_ != "ready") {
    refusal = error_reply(job_id, file_path, "validate",
                          "Manga module is not ready (current state: " + state_ + ")");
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
  std::string image_base64;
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
    } else {
      image_base64 = trimmed(text_of(message, "image_base64"));
      if (image_base64.empty()) problem = "No file_path or image_base64 provided";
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
  job->file_path = client_path;
  active_jobs_[job_id] = job;
  job->task = spawn(loop_, [this, job, source, image_base64, message]() {
    return run_translation_job(job, source, image_base64, message);
  });
  co_await send_status(connection);
}

Awaitable<void> MangaModuleManager::run_translation_job(std::shared_ptr<MangaJobRecord> job,
                                                        fs::path source, std::string image_base64,
                                                        Json request) {
  co_await job_gate_.acquire();
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    if (state_ == "ready") state_ = "running";
  }
  co_await send_status(job->connection);

  Json outcome;
  try {
    const Components components = components_;
    const std::string source_lang = text_of(request, "source_lang", "Japanese");
    const std::string target_lang = text_of(request, "target_lang", "English");
    const std::string backend = text_of(request, "translator");
    const bool debug = flag_of(request, "save_step_outputs");
    const bool persist = flag_of(request, "persist_result");
    auto work = [this, job, source, image_base64, source_lang, target_lang, backend, debug, persist,
                 components] {
      return execute_translation_sync(*job, source, image_base64, source_lang, target_lang, backend,
                                      debug, persist, "manga_translation_progress", Json::object(),
                                      components);
    };
    const PageRun run = co_await on_worker(work);
    outcome = message_of("manga_translation_result");
    outcome["job_id"] = job->job_id;
    outcome["file_path"] = job->file_path;
    outcome["translated_image_base64"] = run.translated_image_base64;
    outcome["output_path"] = run.output_path;
    outcome["width"] = nullable(run.width);
    outcome["height"] = nullable(run.height);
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
  co_await send(job->connection, outcome);
  if (auto it = active_jobs_.find(job->job_id); it != active_jobs_.end() && it->second == job)
    active_jobs_.erase(it);
  {
    AsyncMutex::Lock lock = co_await state_lock_.lock();
    last_used_at_ = utc_timestamp();
    if (state_ == "running" && active_jobs_.empty() && !batch_active_) state_ = "ready";
  }
  co_await send_status(job->connection);
  job_gate_.release();
}

MangaModuleManager::PageRun MangaModuleManager::execute_translation_sync(
    MangaJobRecord& job, const fs::path& source, const std::string& image_base64,
    const std::string& source_lang, const std::string& target_lang, const std::string& backend,
    bool save_step_outputs, bool persist_result, const std::string& progress_type,
    const Json& extra_fields, const Components& components) const {
  const auto [source_name, target_name] = language_names(source_lang, target_lang);
  if (job.cancel_event->load())
    throw PipelineCancelledError("Manga translation cancelled", "preprocess");
  std::string page = image_base64;
  if (page.empty()) {
    if (source.empty()) throw std::runtime_error("No image file path provided");
    page = base64_encode(read_file(source));
  }
  if (!components.adapter) throw std::runtime_error("Shared translator adapter is not loaded");
  if (!components.ocr || !components.detector || !components.cropper)
    throw std::runtime_error("Manga processing resources are not loaded");
  components.adapter->source_lang = source_name;
  components.adapter->target_lang = target_name;
  components.adapter->backend_name = backend;

  PageComponents page_components;
  page_components.textbox_detector = components.detector;
  page_components.textbox_cropper = components.cropper;
  page_components.ocr_processor = components.ocr;
  page_components.translator = components.adapter;
  // The typesetter holds only its language; this page's is the job's.
  page_components.inpainter = std::make_shared<typeset::TextboxInpainter>(target_name);
  const ImageProcessor processor(source_name, target_name, page_components);

  const ProgressCallback progress = [&](const std::string& stage, int current, int total,
                                        const std::optional<std::string>& detail) {
    job.set_stage(stage);
    Json message = Json::object();
    message["type"] = progress_type;
    message["job_id"] = job.job_id;
    message["file_path"] = job.file_path;
    message["stage"] = stage;
    message["current"] = current;
    message["total"] = total;
    message["detail"] = detail.value_or("");
    for (const auto& [key, value] : extra_fields.items()) message[key] = value;
    try {
      job.connection->post(std::move(message));
    } catch (const std::exception&) {
      spdlog::debug("Failed to emit manga payload from worker thread");
    }
  };
  const auto cancel = job.cancel_event;
  const PageResult result = processor.process_image(page, save_step_outputs, progress,
                                                    [cancel] { return cancel->load(); });

  PageRun run;
  run.translated_image_base64 = result.pasted_image;
  run.width = result.image_width;
  run.height = result.image_height;
  if (persist_result && !source.empty()) {
    const fs::path output =
        source.parent_path() / (source.stem().string() + "_manga_translation.jpg");
    write_file_atomically(output, base64_decode(result.pasted_image));
    run.output_path = relative_to(resolved_root_, output);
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

// ---- folders ----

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

// ---- dispatcher ----

MangaDispatcher::MangaDispatcher(TranslatorRegistry& registry, fs::path workspace_root,
                                 fs::path files_dir)
    : registry_(registry),
      workspace_root_(std::move(workspace_root)),
      files_dir_(std::move(files_dir)) {}

MangaDispatcher::~MangaDispatcher() = default;

MangaModuleManager& MangaDispatcher::manager_for(const ConnectionPtr& connection) {
  if (!manager_)
    manager_ = std::make_unique<MangaModuleManager>(connection->executor(), registry_,
                                                    workspace_root_, files_dir_);
  return *manager_;
}

Awaitable<void> MangaDispatcher::get_status(const ConnectionPtr& connection, const Json&) {
  co_await manager_for(connection).send_status(connection);
}

Awaitable<void> MangaDispatcher::load(const ConnectionPtr& connection, const Json& message) {
  const std::string ocr_lang = text_of(message, "ocr_lang");
  const std::string source = ocr_lang.empty() ? text_of(message, "source_lang") : ocr_lang;
  co_await manager_for(connection).load(connection, source, text_of(message, "target_lang"));
}

Awaitable<void> MangaDispatcher::unload(const ConnectionPtr& connection, const Json& message) {
  co_await manager_for(connection).unload(connection, flag_of(message, "force"));
}

Awaitable<void> MangaDispatcher::translate_image(const ConnectionPtr& connection,
                                                 const Json& message) {
  co_await manager_for(connection).start_translation(connection, message);
}

Awaitable<void> MangaDispatcher::cancel_image(const ConnectionPtr& connection,
                                              const Json& message) {
  co_await manager_for(connection)
      .cancel_translation(connection, trimmed(text_of(message, "job_id")));
}

Awaitable<void> MangaDispatcher::list_folder_images(const ConnectionPtr& connection,
                                                    const Json& message) {
  co_await manager_for(connection).list_folder_images(connection, message);
}

Awaitable<void> MangaDispatcher::translate_folder(const ConnectionPtr& connection,
                                                  const Json& message) {
  manager_for(connection).start_folder_batch(connection, message);
  co_return;
}

Awaitable<void> MangaDispatcher::cancel_folder(const ConnectionPtr& connection,
                                               const Json& message) {
  co_await manager_for(connection).cancel_folder_translation(connection, message);
}

Awaitable<void> MangaDispatcher::on_disconnect(const ConnectionPtr& connection) {
  if (manager_) co_await manager_->cleanup_client(connection);
}

}  // namespace pw
