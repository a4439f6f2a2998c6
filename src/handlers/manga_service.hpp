#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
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
// typesetter and the bridge to the translator registry once, runs page jobs
// and folder batches on them, and releases them on request. Lives on the
// event loop; page work goes to the worker pool, one page at a time. The
// pipeline comes from `make_pipeline` (by default the page module, opened on
// the first load).
class MangaModuleManager {
 public:
  MangaModuleManager(Executor loop, TranslatorRegistry& registry, RequestPool& request_pool,
                     std::filesystem::path workspace_root, std::filesystem::path files_dir,
                     std::shared_ptr<JobRegistry> jobs = std::make_shared<JobRegistry>(),
                     PagePipelineFactory make_pipeline = page_module_factory());
  ~MangaModuleManager();

  Json get_status() const;

  Awaitable<void> load(const ConnectionPtr& connection, const std::string& source,
                       const std::string& target);
  Awaitable<void> unload(const ConnectionPtr& connection, bool force);
  Awaitable<void> send_status(const ConnectionPtr& connection);
  Awaitable<void> start_translation(const ConnectionPtr& connection, MangaImageRequest request);
  Awaitable<void> cancel_translation(const ConnectionPtr& connection, const std::string& job_id);
  Awaitable<void> list_folder_images(const ConnectionPtr& connection, FolderImagesRequest request);
  // Starts a folder batch as a job of its own; it runs on unseen.
  Awaitable<void> start_folder_batch(const ConnectionPtr& connection, MangaFolderRequest request);
  Awaitable<void> cancel_folder_translation(const ConnectionPtr& connection,
                                            const std::string& job_id);

  // Page editing (handlers/manga_page_editor.cpp): one page at a time
  // through the job gate, refused during a folder batch.
  Awaitable<void> get_manga_page(const ConnectionPtr& connection, MangaPageRequest request);
  Awaitable<void> render_manga_page(const ConnectionPtr& connection,
                                    RenderMangaPageRequest request);
  Awaitable<void> detect_manga_page(const ConnectionPtr& connection, MangaPageRequest request);
  Awaitable<void> retranslate_block(const ConnectionPtr& connection,
                                    RetranslateBlockRequest request);

 private:
  struct Components {
    std::shared_ptr<PagePipeline> pipeline;  // made at the detector step
    std::optional<Json> engines;             // chosen at the detector step
    std::shared_ptr<SharedTranslatorAdapter> adapter;
  };
  // One page to translate and how to report it.
  struct PageRequest {
    std::filesystem::path source;  // empty for an inline image
    std::string image_base64;      // the inline image
    std::string source_lang;
    std::string target_lang;
    std::string backend;  // empty: the active one
    bool save_step_outputs = false;
    bool persist_result = false;
    const char* progress_type = "";
    Json extra_fields = Json::object();  // appended to each progress message
  };
  struct FolderBatchPlan {
    std::optional<std::filesystem::path> output;
    std::vector<std::filesystem::path> images;
  };
  struct FolderTally {
    int succeeded = 0;
    int failed = 0;
    bool cancelled = false;
  };
  struct PageRun {
    std::string page_jpeg;  // the finished page's file bytes
    PageDocument document;  // for editing the page afterwards
    std::string output_path;
    std::optional<int> width;
    std::optional<int> height;
  };

  Awaitable<void> send(const ConnectionPtr& connection, const Json& message);
  // `event` says what happened ("load_started", "component_loaded"...), for
  // clients; `message` tells it to a person.
  Awaitable<void> send_progress(const ConnectionPtr& connection, const char* event,
                                const std::optional<std::string>& message,
                                const char* component = nullptr);
  // Builds one load step's component (off the loop where it reads a model).
  Awaitable<void> build_component(const std::string& name, const std::string& source_name,
                                  const std::string& target_name);
  Awaitable<void> release_components();

  Awaitable<void> run_translation_job(JobPtr job, std::filesystem::path source,
                                      MangaImageRequest request);
  // The page job routine, on a worker thread: one page of `job`, the
  // workspace page `file_path` ("" for an inline image).
  PageRun execute_translation_sync(RunningJob& job, const std::string& file_path,
                                   const PageRequest& request, const Components& components) const;

  // Empty when the batch may start (with `plan` filled in), else the refusal.
  Refusal check_folder_batch(const MangaFolderRequest& request, FolderBatchPlan& plan) const;
  Awaitable<void> translate_folder(JobPtr job, MangaFolderRequest request, FolderBatchPlan plan);
  Awaitable<void> run_folder_page(const JobPtr& job, const MangaFolderRequest& request,
                                  const FolderBatchPlan& plan, int index, FolderTally& tally);
  Awaitable<void> finish_folder_batch(const JobPtr& job, const MangaFolderRequest& request,
                                      int total, const FolderTally& tally);
  // The running single pages and folder batch.
  std::vector<JobPtr> page_jobs() const { return jobs_->of_kind(JobKind::manga_image); }
  JobPtr folder_batch() const;
  std::optional<std::filesystem::path> resolve_folder(const std::string& folder_path) const;

  // Writes a finished page and its page document beside it.
  void write_page_outputs(const std::filesystem::path& output, const std::string& page_jpeg,
                          PageDocument& document) const;
  // Empty when an editing request may go ahead, else the refusal.
  Refusal editing_refusal() const;
  // What an editing request is about: the page's workspace file (from
  // `file_path`, else the sent document's source) and the sent document.
  struct EditTarget {
    std::string file_path;
    std::filesystem::path source;  // empty for an inline page
    std::optional<PageDocument> document;
    Refusal refusal;  // non-empty when the request is refused
  };
  EditTarget edit_target(const std::string& file_path, const std::optional<Json>& page) const;
  // Refuses or queues on the job gate, then runs `work` (giving the reply)
  // on a worker and sends its reply, or its failure as manga_page_error.
  template <class Work>
  Awaitable<void> run_edit(const ConnectionPtr& connection, const EditTarget& target, Work work);
  // The page document of a workspace page, read from beside its output.
  PageDocument read_page_document(const std::filesystem::path& page) const;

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
  Components components_;
  AsyncMutex state_lock_;
  AsyncMutex component_lock_;  // builds and releases never overlap
  AsyncSemaphore job_gate_;
};

}  // namespace pw
