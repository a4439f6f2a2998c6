#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/replies.hpp"
#include "handlers/job_registry.hpp"
#include "handlers/manga_replies.hpp"
#include "handlers/requests.hpp"
#include "manga/page_pipeline.hpp"
#include "manga/shared_translator_adapter.hpp"
#include "openrouter/request_pool.hpp"
#include "page/page_document.hpp"
#include "server/connection.hpp"
#include "translators/translator_registry.hpp"

namespace pw {

// Where the manga module is in its life; reported by name.
enum class MangaState { unloaded, loading, ready, running, unloading, error };
const char* state_name(MangaState state);

// The resident page pipeline: loads the detector, crop stage, recogniser,
// typesetter and the bridge to the translator registry once, and releases
// them on request; its state and status report. The parts that use it (page
// jobs, folder batches, the page editor) each hold it by reference. Lives on
// the event loop; page work goes to the worker pool, one page at a time
// through the job gate. The pipeline comes from `make_pipeline` (by default
// the page module, opened on the first load).
class MangaModule {
 public:
  MangaModule(Executor loop, TranslatorRegistry& registry, RequestPool& request_pool,
              std::filesystem::path workspace_root, std::filesystem::path files_dir,
              std::shared_ptr<JobRegistry> jobs,
              PagePipelineFactory make_pipeline = page_module_factory());
  ~MangaModule();
  MangaModule(const MangaModule&) = delete;
  MangaModule& operator=(const MangaModule&) = delete;

  // The messages of the module itself.
  Awaitable<void> get_status(const ConnectionPtr& connection) { return send_status(connection); }
  Awaitable<void> load(const ConnectionPtr& connection, LoadMangaRequest request);
  Awaitable<void> unload(const ConnectionPtr& connection, UnloadMangaRequest request);

  // The members of `manga_module_status`.
  Json status_report() const;
  // Sends the status; the other tabs hear of a change of state.
  Awaitable<void> send_status(const ConnectionPtr& connection);

  struct Components {
    std::shared_ptr<PagePipeline> pipeline;  // made at the detector step
    std::optional<Json> engines;             // chosen at the detector step
    std::shared_ptr<SharedTranslatorAdapter> adapter;
  };
  const Components& components() const { return components_; }
  MangaState state() const { return state_; }
  // A job starts work on the components: ready becomes running.
  Awaitable<void> begin_work();
  // `ending` ends its work: running becomes ready once nothing else runs.
  Awaitable<void> end_work(const JobPtr& ending);
  // One page at a time: page jobs, batch pages and edits take turns here.
  AsyncSemaphore& job_gate() { return job_gate_; }

  JobRegistry& jobs() { return *jobs_; }
  const Executor& loop() const { return loop_; }
  // The running single pages and folder batch.
  std::vector<JobPtr> page_jobs() const { return jobs_->of_kind(JobKind::manga_image); }
  JobPtr folder_batch() const;
  // Every job that uses the components: pages, the folder batch, volumes
  // (running and queued).
  std::vector<JobPtr> work_jobs() const;
  // The languages the module was loaded with, as the load named them.
  const std::string& loaded_source_lang() const { return loaded_source_lang_; }
  const std::string& loaded_target_lang() const { return loaded_target_lang_; }

  TranslatorRegistry& registry() const { return registry_; }
  const std::filesystem::path& workspace_root() const { return workspace_root_; }
  const std::filesystem::path& files_dir() const { return files_dir_; }
  // The resolved base folder and files folder, for reported paths and containment.
  const std::filesystem::path& resolved_root() const { return resolved_root_; }
  const std::filesystem::path& resolved_files() const { return resolved_files_; }

  // One page to translate and how to report it.
  struct PageRequest {
    std::filesystem::path source{};  // empty for an inline image
    std::string image_base64{};      // the inline image
    std::string source_lang{};
    std::string target_lang{};
    std::string backend{};  // empty: the active one
    bool save_step_outputs = false;
    bool persist_result = false;
    const char* progress_type = "";
    Json extra_fields = Json::object();      // appended to each progress message
    std::string reading_direction = "auto";  // "auto", "rtl" or "ltr"
    bool translate_outside = true;
    std::string cleaning = "auto";       // how the source text is taken off the page
    std::vector<ContextPair> context{};  // earlier pages' texts, oldest first
  };
  struct PageRun {
    std::string page_jpeg;  // the finished page's file bytes
    PageDocument document;  // for editing the page afterwards
    std::string output_path;
    std::optional<int> width;
    std::optional<int> height;
  };
  // Translates one page of `job` (the workspace page `file_path`, "" for an
  // inline image), reporting its stages to the job's viewers. On a worker.
  PageRun translate_page(RunningJob& job, const std::string& file_path, const PageRequest& request,
                         const Components& components) const;
  // Writes a finished page and its page document beside it.
  void write_page_outputs(const std::filesystem::path& output, const std::string& page_jpeg,
                          PageDocument& document) const;

  // Sends a reply; one that finds the connection gone is dropped.
  static Awaitable<void> send(const ConnectionPtr& connection, const Json& message);

 private:
  // `event` says what happened ("load_started", "component_loaded"...), for
  // clients; `message` tells it to a person.
  Awaitable<void> send_progress(const ConnectionPtr& connection, const char* event,
                                const std::optional<std::string>& message,
                                const char* component = nullptr);
  // Builds one load step's component (off the loop where it reads a model).
  Awaitable<void> build_component(const std::string& name, const std::string& source_name,
                                  const std::string& target_name);
  Awaitable<void> release_components();

  Executor loop_;
  TranslatorRegistry& registry_;
  RequestPool& request_pool_;
  PagePipelineFactory make_pipeline_;
  std::shared_ptr<JobRegistry> jobs_;
  std::filesystem::path workspace_root_;
  std::filesystem::path files_dir_;
  std::filesystem::path resolved_root_;
  std::filesystem::path resolved_files_;

  MangaState state_ = MangaState::unloaded;
  MangaState announced_state_ = MangaState::unloaded;  // what the others last heard
  std::optional<std::string> load_step_;
  std::optional<std::string> error_;
  ErrorCode error_code_ = ErrorCode::internal;
  std::optional<std::string> loaded_at_;
  std::optional<std::string> last_used_at_;
  std::vector<std::string> loaded_components_;
  std::string loaded_source_lang_;
  std::string loaded_target_lang_;
  Components components_;
  AsyncMutex state_lock_;
  AsyncMutex component_lock_;  // builds and releases never overlap
  AsyncSemaphore job_gate_;
};

}  // namespace pw
