/*
 * Runs volume translations as jobs: start() checks a request and registers a job whose body,
 * run(), waits for the single turn, opens the volume, translates the pages that are not done and
 * writes the output. Page statuses, images and documents are kept through VolumeProgress, which
 * status queries, rebuilds and the context for later pages read as well. Page and archive work
 * goes to workers, while the queue and the turn are handled in the coroutines. A normal end, a
 * failure and a stop all meet in the tail of run(), which sends one outcome, ends the module's
 * work and gives the turn back.
 */
#include "handlers/manga_volume_jobs.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/files.hpp"
#include "core/language_codes.hpp"
#include "core/paths.hpp"
#include "handlers/job_support.hpp"
#include "handlers/manga_replies.hpp"
#include "handlers/manga_volumes.hpp"
#include "page_common/base64.hpp"
#include "page_common/errors.hpp"
#include "volumes/volume_output.hpp"

namespace pw {

namespace fs = std::filesystem;
using namespace manga;

namespace {

// The order is a preference: get_status() reports the first format found as the main output, and
// rebuild() picks the first one found when the request names none.
constexpr const char* kFormats[] = {"cbz", "pdf", "folder"};

Json volume_message(const char* type, const std::string& job_id, const std::string& path) {
  Json message = message_of(type);
  message["job_id"] = job_id;
  message["path"] = path;
  return message;
}

Json volume_error(const std::string& job_id, const std::string& path, const Refusal& refusal) {
  Json message = volume_message("volume_error", job_id, path);
  set_error(message, refusal);
  return message;
}

// The refusal of a request that is no job: named by the request's type.
Json request_error(const char* request, const std::string& path, const Refusal& refusal) {
  Json message = message_of("volume_error");
  message["path"] = path;
  message["request"] = request;
  set_error(message, refusal);
  return message;
}

// A failed page is not done, so a later run tries it again and earlier_pages() passes over it.
bool done(VolumePageStatus status) {
  return status == VolumePageStatus::translated || status == VolumePageStatus::unchanged;
}

// There is no default case, so a compiler that warns about unhandled enumerators can point here
// when a status is added. Pending leaves the switch for the last return.
const char* status_name(VolumePageStatus status) {
  switch (status) {
    case VolumePageStatus::translated:
      return "translated";
    case VolumePageStatus::unchanged:
      return "unchanged";
    case VolumePageStatus::failed:
      return "failed";
    case VolumePageStatus::pending:
      break;
  }
  return "pending";
}

std::size_t count_of(const VolumeProgress& progress, VolumePageStatus status) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < progress.total(); ++i)
    if (progress.status(i) == status) ++count;
  return count;
}

// Something of the page was typeset: a block translated that is not left as drawn.
bool typeset_anything(const PageDocument& document) {
  // A page without blocks gives false, since any_of over an empty range is false.
  return std::any_of(document.blocks.begin(), document.blocks.end(), [&](const PageBlock& block) {
    return !block.translation.empty() && !left_as_drawn(block.role, document.translate_outside);
  });
}

// A missing file, text that does not parse and a document that throws while being read all give
// nullopt; only the last is logged. Callers skip such a page instead of failing the volume.
std::optional<PageDocument> read_document(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  try {
    if (std::optional<Json> json = parse_message(read_file(file)))
      return PageDocument::from_json(*json);
  } catch (const std::exception& e) {
    spdlog::warn("The page document {} cannot be read: {}", file.string(), e.what());
  }
  return std::nullopt;
}

Refusal refusal_of(const std::exception& error) {
  return {error.what(), code_of(error, ErrorCode::internal)};
}

// Tells a stop from a failure. It can arrive as a cancelled wait or as the pipeline's own
// exception, and neither may mark a page as failed or end the volume with an error.
bool is_stop(const std::exception& error) {
  return jobs::is_cancelled(error) ||
         dynamic_cast<const PipelineCancelledError*>(&error) != nullptr;
}

}  // namespace

// The semaphore has one permit, which is what limits the module to one running volume.
MangaVolumeJobs::MangaVolumeJobs(MangaModule& module, std::shared_ptr<VolumeLibrary> library)
    : module_(module), library_(std::move(library)), turn_(module.loop(), 1) {}

// Compares resolved files, not the paths as sent, so two spellings that resolve to one file count
// as the same volume. A job whose path no longer resolves has an empty file and matches no real
// one.
JobPtr MangaVolumeJobs::job_on(const fs::path& file) const {
  for (const JobPtr& job : module_.jobs().of_kind(JobKind::manga_volume))
    if (resolve_volume(module_, job->path()).file == file) return job;
  return nullptr;
}

// The first test that fails decides the answer. `file` is written only after the last one has
// passed, so a refusal leaves it untouched.
Refusal MangaVolumeJobs::check(const TranslateVolumeRequest& request, fs::path& file) const {
  if (request.job_id.empty()) return {"No job_id provided", ErrorCode::bad_request};
  if (!request.refusal.empty()) return {request.refusal, ErrorCode::bad_request};
  if (module_.state() != MangaState::ready && module_.state() != MangaState::running)
    return {"Manga module is not ready (current state: " +
                std::string(state_name(module_.state())) + ")",
            ErrorCode::not_loaded};
  // A request that names its own translator does not need the shared backend to be loaded.
  if (request.translator.empty() && !active_backend_loaded(module_.registry().get_status()))
    return {"No active shared translator backend is loaded", ErrorCode::not_loaded};
  VolumeTarget target = resolve_volume(module_, request.path);
  if (!target.refusal.empty()) return target.refusal;
  // Duplicates are looked for twice: by id, because cancel() finds a job by it, and by file,
  // because two runs of one volume would write the same progress and pages.
  if (module_.jobs().find(JobKind::manga_volume, request.job_id))
    return {"A volume job with this id is already running: " + request.job_id, ErrorCode::busy};
  if (job_on(target.file)) return {"This volume is already being translated", ErrorCode::busy};
  file = std::move(target.file);
  return {};
}

Awaitable<void> MangaVolumeJobs::start(const ConnectionPtr& connection,
                                       TranslateVolumeRequest request) {
  Plan plan;
  Refusal refusal;
  // An accepted request goes from check() to the registered job without an await, so this
  // coroutine cannot yield in between to another request for the same id or volume.
  try {
    refusal = check(request, plan.file);
  } catch (const std::exception& e) {
    refusal = refusal_of(e);
  }
  if (!refusal.empty()) {
    co_await MangaModule::send(connection, volume_error(request.job_id, request.path, refusal));
    co_return;
  }
  // Absent languages are those the module was loaded with.
  if (request.source_lang.empty()) request.source_lang = module_.loaded_source_lang();
  if (request.target_lang.empty()) request.target_lang = module_.loaded_target_lang();
  // The id and the path are copied here, before the request is moved into the plan below.
  JobRegistry::Start start{.kind = JobKind::manga_volume,
                           .key = request.job_id,
                           .path = request.path,
                           .owner = connection};
  plan.request = std::move(request);
  // run() takes the plan by value, so its coroutine frame owns a copy and does not depend on this
  // lambda. The captured `this` has to outlive the job.
  module_.jobs().start(std::move(start), [this, plan = std::move(plan)](JobPtr job) {
    return run(std::move(job), plan);
  });
}

Awaitable<void> MangaVolumeJobs::wait_turn(const JobPtr& job, bool& has_turn) {
  if (turn_.try_acquire()) {
    has_turn = true;
    co_return;
  }
  // If one of the waits below is cancelled, the job is still in the queue when the exception
  // leaves; run() takes it out.
  waiting_.push_back(job);
  job->set_stage("queued");
  co_await announce_queue();
  co_await turn_.acquire();
  has_turn = true;
  // The job leaves the queue before the others are told, so their new places no longer count it.
  std::erase(waiting_, job);
  co_await announce_queue();
}

Awaitable<void> MangaVolumeJobs::announce_queue() {
  const std::vector<JobPtr> waiting = waiting_;  // a copy: the queue may change while a send waits
  for (const JobPtr& job : waiting) {
    // A job that left the queue meanwhile hears nothing more; the others
    // hear their place as it is now.
    const auto place = std::find(waiting_.begin(), waiting_.end(), job);
    if (place == waiting_.end()) continue;
    Json queued = volume_message("volume_queued", job->key(), job->path());
    // Places start at 1. With B and C waiting they hear 1 and 2; once B has the turn, C hears 1.
    queued["position"] = place - waiting_.begin() + 1;
    queued["stage"] = "queued";
    co_await job->send(queued);
  }
}

Awaitable<void> MangaVolumeJobs::run(JobPtr job, Plan plan) {
  const TranslateVolumeRequest& request = plan.request;
  const fs::path& file = plan.file;
  // These live outside the try because the tail needs them however the try ended: they tell which
  // message to send, whether there are counts to report and whether there is a turn to give back.
  std::optional<Json> outcome;
  std::optional<VolumeProgress> progress;
  bool stopped = false;
  bool has_turn = false;
  try {
    co_await wait_turn(job, has_turn);
    // The module may have gone while the volume waited.
    if (module_.state() != MangaState::ready && module_.state() != MangaState::running)
      throw CodedError(ErrorCode::not_loaded, "Manga module is not ready (current state: " +
                                                  std::string(state_name(module_.state())) + ")");
    co_await module_.begin_work();
    co_await module_.send_status(job->owner());
    const std::shared_ptr<VolumeLibrary> library = library_;
    auto open = [library, file] { return library->open(file); };
    const std::shared_ptr<const VolumeReader> volume = co_await on_worker_to_end(open);
    // Captures locals of this coroutine by reference, so the frame must stay in place until the
    // worker is through with it.
    auto keep = [&] {
      // Earlier progress has to go before open(), which would otherwise take it up again. Without
      // a restart the volume resumes, and `completed` in volume_started may already be above zero.
      if (request.restart)
        if (std::optional<VolumeProgress> earlier = VolumeProgress::find(file)) earlier->remove();
      return VolumeProgress::open(file, volume->pages().size());
    };
    VolumeProgress kept = co_await on_worker_to_end(keep);
    progress.emplace(std::move(kept));
    Json started = volume_message("volume_started", request.job_id, request.path);
    started["total_pages"] = progress->total();
    started["completed"] = progress->completed();
    co_await job->send(started);
    // A stop noticed between pages is turned into the exception a stop inside a page gives, so
    // both skip writing the output and end as volume_cancelled.
    if (!co_await translate_pages(job, plan, volume, *progress))
      throw PipelineCancelledError("Volume translation paused", "volume");
    const fs::path output = volume_output_path(file, request.output_format);
    auto write = [&] {
      write_output(file, output, request.output_format, *progress, request.target_lang);
    };
    co_await on_worker_to_end(write);
    Json complete = volume_message("volume_complete", request.job_id, request.path);
    complete["output_path"] = relative_to(module_.resolved_root(), output);
    // Failed pages do not keep the volume from being written, they are only counted. Of 20 pages
    // with 17 translated, 2 unchanged and 1 failed, a later run without restart tries just the
    // failed one.
    complete["translated"] = count_of(*progress, VolumePageStatus::translated);
    complete["unchanged"] = count_of(*progress, VolumePageStatus::unchanged);
    complete["failed"] = count_of(*progress, VolumePageStatus::failed);
    outcome = std::move(complete);
  } catch (const std::exception& e) {
    if (is_stop(e)) {
      stopped = true;
    } else {
      spdlog::error("Volume {} failed: {}", request.path, e.what());
      outcome = volume_error(request.job_id, request.path, refusal_of(e));
    }
  }
  // The outcome goes out even when the job was cancelled.
  co_await asio::this_coro::reset_cancellation_state();
  if (stopped) {
    Json cancelled = volume_message("volume_cancelled", request.job_id, request.path);
    // A volume stopped while still queued, or before its progress was opened, has no counts to
    // report.
    if (progress) {
      cancelled["completed"] = progress->completed();
      cancelled["total"] = progress->total();
    }
    outcome = std::move(cancelled);
  }
  // A job that got its turn has already left the queue, so this finds something only if the wait
  // was broken off. Only then have the places of the others moved.
  const bool was_waiting = std::erase(waiting_, job) > 0;
  // The outcome is filled on each way here: by the end of the try, by the failure branch or by the
  // stop above.
  co_await job->finish(*outcome);
  // A queued volume counted as work too: the module is ready again once
  // nothing else runs, whether this one began or not.
  co_await module_.end_work(job);
  co_await module_.send_status(job->owner());
  // Given back last, so the next volume starts only after this one's work has ended. Releasing a
  // turn that was never taken would add a second permit and let two volumes run at once.
  if (has_turn) turn_.release();
  if (was_waiting) co_await announce_queue();
}

Awaitable<bool> MangaVolumeJobs::translate_pages(const JobPtr& job, const Plan& plan,
                                                 const std::shared_ptr<const VolumeReader>& volume,
                                                 VolumeProgress& progress) {
  const TranslateVolumeRequest& request = plan.request;
  const std::size_t total = progress.total();
  for (std::size_t index = 0; index < total; ++index) {
    // Done pages are passed over without a message: with 10 pages and the first 4 done, work
    // begins at index 4. If all are done, the stop request is not looked at and the run goes on to
    // write the output.
    if (done(progress.status(index))) continue;
    if (job->stop_requested()) co_return false;
    const std::string& name = volume->pages()[index].name;
    // Fetched anew for each page and held until that page is finished, so one page works with one
    // set throughout.
    const MangaModule::Components components = module_.components();
    std::optional<PageOutcome> outcome;
    std::optional<Refusal> failure;
    // An edit of another page in flight finishes first.
    co_await module_.job_gate().acquire();
    try {
      auto work = [&] { return translate_page(*job, plan, *volume, progress, index, components); };
      outcome = co_await on_worker_to_end(work);
    } catch (const std::exception& e) {
      // A coroutine cannot await inside a catch handler, so the failure is only noted here and is
      // marked and sent further down.
      if (!is_stop(e)) failure = refusal_of(e);
    }
    // Results and caught exceptions both pass this line. The gate is free again before anything is
    // sent, which lets an edit in between two pages.
    module_.job_gate().release();
    // Neither a result nor a failure means the page was stopped. Nothing is marked for it here, so
    // unless its work got as far as marking it, the next run takes it up again.
    if (!outcome && !failure) co_return false;
    // One failed page does not end the volume: it is marked, reported with its index and name, and
    // the loop goes on.
    if (failure) {
      spdlog::error("Page {} of {} failed: {}", name, request.path, failure->text);
      auto mark = [&] { progress.mark(index, VolumePageStatus::failed); };
      co_await on_worker_to_end(mark);
      Json error = volume_message("volume_page_error", request.job_id, request.path);
      error["index"] = index;
      error["name"] = name;
      set_error(error, *failure);
      co_await job->send(error);
      continue;
    }
    Json complete = volume_message("volume_page_complete", request.job_id, request.path);
    complete["index"] = index;
    complete["name"] = name;
    complete["text_blocks"] = outcome->text_blocks;
    complete["changed"] = outcome->changed;
    // Read after translate_page() has marked the page, whereas `current` in the progress fields is
    // read before the page is translated.
    complete["current"] = progress.completed();
    complete["total"] = total;
    co_await job->send(complete);
  }
  co_return true;
}

// Runs on a worker, called by translate_pages() while it holds the job gate.
MangaVolumeJobs::PageOutcome MangaVolumeJobs::translate_page(
    RunningJob& job, const Plan& plan, const VolumeReader& volume, VolumeProgress& progress,
    std::size_t index, const MangaModule::Components& components) const {
  const TranslateVolumeRequest& request = plan.request;
  // Sent along as extra fields under the volume's own progress type, so that a page's progress can
  // be matched to its volume and index.
  Json fields = Json::object();
  fields["path"] = request.path;
  fields["index"] = index;
  fields["total"] = progress.total();
  fields["current"] = progress.completed();
  MangaModule::PageRequest page{.image_base64 = base64_encode(volume.page_bytes(index)),
                                .source_lang = request.source_lang,
                                .target_lang = request.target_lang,
                                .backend = request.translator,
                                .progress_type = "volume_page_progress",
                                .extra_fields = std::move(fields),
                                .reading_direction = request.reading_direction,
                                .translate_outside = request.translate_outside,
                                .cleaning = request.cleaning,
                                .context = earlier_pages(progress, index)};
  MangaModule::PageRun run = module_.translate_page(job, request.path, page, components);
  PageDocument& document = run.document;
  PageOutcome outcome{.changed = typeset_anything(document)};
  // Counts blocks with source text, whether or not they were translated. A page with 3 such blocks
  // and nothing typeset reports 3 text blocks and `changed` false.
  outcome.text_blocks =
      static_cast<int>(std::count_if(document.blocks.begin(), document.blocks.end(),
                                     [](const PageBlock& block) { return !block.text.empty(); }));
  // A page with nothing typeset goes into the volume as it came; its
  // document is kept all the same, for the editor.
  const fs::path page_file = progress.page_file(index);
  fs::create_directories(page_file.parent_path());
  if (outcome.changed) {
    module_.write_page_outputs(page_file, run.page_jpeg, document);
  } else {
    // An image of an earlier try (a run killed between writing it and
    // marking the page) would otherwise go into the volume.
    std::error_code ec;
    // Usually there is nothing to remove; the error_code overloads keep these calls from throwing.
    fs::remove(page_file, ec);
    fs::remove(page_mask_path(page_file), ec);
    write_file_atomically(progress.page_document_file(index), document.to_json().dump(2) + "\n");
  }
  // Marked last: later runs skip a page that is done, so its files must be on disk by then. A run
  // killed before this line only has to translate the page again.
  progress.mark(index,
                outcome.changed ? VolumePageStatus::translated : VolumePageStatus::unchanged);
  return outcome;
}

// Walks back from the page and then turns the order round. With 2 pages wanted, index 5 and page 4
// failed, it collects pages 3 and 2 and returns the pairs of 2 before those of 3.
std::vector<ContextPair> MangaVolumeJobs::earlier_pages(const VolumeProgress& progress,
                                                        std::size_t index) const {
  const auto wanted = static_cast<std::size_t>(module_.registry().context_settings().pages);
  std::vector<std::vector<ContextPair>> pages;  // newest first
  // `i` is one above the page looked at, because an unsigned index cannot go below zero. For index
  // 0, or when no pages are wanted, the loop does not run.
  for (std::size_t i = index; i > 0 && pages.size() < wanted; --i) {
    if (!done(progress.status(i - 1))) continue;
    const std::optional<PageDocument> document = read_document(progress.page_document_file(i - 1));
    if (!document) continue;
    std::vector<ContextPair> pairs;
    for (const PageBlock& block : document->blocks)
      if (!block.text.empty() && !block.translation.empty())
        pairs.push_back({block.text, block.translation});
    // A page without any pairs still uses up one of the wanted pages, while one whose document
    // could not be read does not.
    pages.push_back(std::move(pairs));
  }
  std::vector<ContextPair> context;
  for (auto page = pages.rbegin(); page != pages.rend(); ++page)
    context.insert(context.end(), page->begin(), page->end());
  return context;
}

// Opens the volume itself, so callers need only its path and progress. `target_lang` may be empty
// when it comes from rewrite_outputs() or rebuild() and no page document named one.
void MangaVolumeJobs::write_output(const fs::path& file, const fs::path& output,
                                   const std::string& format, const VolumeProgress& progress,
                                   const std::string& target_lang) const {
  const std::shared_ptr<const VolumeReader> volume = library_->open(file);
  library_->write(output, format, translated_volume_entries(volume, progress),
                  normalize_language_code(target_lang, "en"));
}

// Only an unknown id is answered here. For a known job the reply is the volume_cancelled that
// run() sends once the stop has taken effect.
Awaitable<void> MangaVolumeJobs::cancel(const ConnectionPtr& connection, MangaJobRequest request) {
  JobPtr job = module_.jobs().find(JobKind::manga_volume, request.job_id);
  if (!job) {
    const Refusal unknown{"No volume job with id: " + request.job_id, ErrorCode::unknown_job};
    co_await MangaModule::send(connection, volume_error(request.job_id, "", unknown));
    co_return;
  }
  job->cancel();
}

Awaitable<void> MangaVolumeJobs::get_status(const ConnectionPtr& connection,
                                            VolumePathRequest request) {
  const VolumeTarget target = resolve_volume(module_, request.path);
  Json reply;
  if (!target.refusal.empty()) {
    co_await MangaModule::send(connection,
                               request_error("get_volume_status", request.path, target.refusal));
    co_return;
  }
  // The job is looked up before the work goes to a worker, which gets only a copy of its id. A
  // queued job counts too, so a volume that has not begun can already show one.
  const JobPtr job = job_on(target.file);
  auto read = [this, target, path = request.path, job_id = job ? job->key() : std::string()] {
    Json status = message_of("volume_status");
    status["path"] = path;
    status["job_id"] = job_id.empty() ? Json(nullptr) : Json(job_id);
    const fs::path& file = target.file;
    std::optional<VolumeProgress> progress = VolumeProgress::find(file);
    // The volume is opened only when there is no progress to give the page count; its pages are
    // then all reported as pending.
    const std::size_t total = progress ? progress->total() : library_->open(file)->pages().size();
    status["completed"] = progress ? progress->completed() : 0;
    status["total"] = total;
    status["output_exists"] = false;
    status["output_path"] = "";
    status["outputs"] = Json::array();
    std::error_code ec;
    for (const char* format : kFormats) {
      const fs::path output = volume_output_path(file, format);
      if (!fs::exists(output, ec)) continue;
      const std::string shown = relative_to(module_.resolved_root(), output);
      // The first output found becomes the main one, and all of them are listed. With a pdf and a
      // folder present, `output_path` is the pdf and `outputs` holds both.
      if (!status["output_exists"].get<bool>()) {
        status["output_exists"] = true;
        status["output_path"] = shown;
      }
      status["outputs"].push_back(shown);
    }
    Json pages = Json::array();
    for (std::size_t i = 0; i < total; ++i) {
      const VolumePageStatus page = progress ? progress->status(i) : VolumePageStatus::pending;
      const fs::path image = volume_page_file(file, i);
      // Goes by the image file, not by the status: an unchanged page is done, yet it has no image
      // in the work folder and gets null.
      const bool finished = progress && fs::is_regular_file(image, ec);
      pages.push_back(Json{
          {"index", i},
          {"status", status_name(page)},
          {"image", finished ? Json(relative_to(module_.resolved_root(), image)) : Json(nullptr)}});
    }
    status["pages"] = std::move(pages);
    return status;
  };
  try {
    reply = co_await on_worker(read);
  } catch (const std::exception& e) {
    reply = request_error("get_volume_status", request.path, refusal_of(e));
  }
  co_await MangaModule::send(connection, reply);
}

void MangaVolumeJobs::rewrite_outputs(const fs::path& file) const {
  const std::optional<VolumeProgress> progress =
      VolumeProgress::find(file, library_->open(file)->pages().size());
  if (!progress) return;
  std::string target_lang;
  // The first readable document that names a language decides. If page 0 has no document and page
  // 1 says "de", the loop ends with "de".
  for (std::size_t i = 0; i < progress->total() && target_lang.empty(); ++i)
    if (const std::optional<PageDocument> document = read_document(progress->page_document_file(i)))
      target_lang = document->target_lang;
  std::error_code ec;
  // Only formats already written are renewed, so a correction does not create an output nobody
  // asked for.
  for (const char* format : kFormats)
    if (fs::exists(volume_output_path(file, format), ec))
      write_output(file, volume_output_path(file, format), format, *progress, target_lang);
}

Awaitable<void> MangaVolumeJobs::rebuild(const ConnectionPtr& connection,
                                         RebuildVolumeRequest request) {
  VolumeTarget target = resolve_volume(module_, request.path);
  Refusal refusal = target.refusal;
  // Each test runs only while there is no refusal yet, so the first reason found is the one
  // reported.
  if (refusal.empty() && !request.refusal.empty())
    refusal = {request.refusal, ErrorCode::bad_request};
  if (refusal.empty() && job_on(target.file))
    refusal = {"This volume is being translated: it is written when the run ends", ErrorCode::busy};
  Json reply;
  if (refusal.empty()) {
    // Holds copies of what it needs from the request, so the worker does not refer to this
    // coroutine's locals.
    auto work = [this, file = target.file, format = request.output_format, path = request.path] {
      const std::optional<VolumeProgress> progress =
          VolumeProgress::find(file, library_->open(file)->pages().size());
      if (!progress || progress->completed() == 0)
        throw CodedError(ErrorCode::not_found, "This volume has no translated pages yet");
      std::string chosen = format;
      std::error_code ec;
      // A format named in the request wins, then the first output that exists, then cbz. With only
      // a pdf on disk and no format given, the pdf is written again.
      for (const char* candidate : kFormats)
        if (chosen.empty() && fs::exists(volume_output_path(file, candidate), ec))
          chosen = candidate;
      if (chosen.empty()) chosen = "cbz";
      std::string target_lang;
      for (std::size_t i = 0; i < progress->total() && target_lang.empty(); ++i)
        if (const std::optional<PageDocument> document =
                read_document(progress->page_document_file(i)))
          target_lang = document->target_lang;
      const fs::path output = volume_output_path(file, chosen);
      write_output(file, output, chosen, *progress, target_lang);
      Json rebuilt = message_of("volume_rebuilt");
      rebuilt["path"] = path;
      rebuilt["output_path"] = relative_to(module_.resolved_root(), output);
      return rebuilt;
    };
    try {
      reply = co_await on_worker(work);
    } catch (const std::exception& e) {
      refusal = refusal_of(e);
    }
  }
  // Refusals from before the work and errors thrown by it are answered in one place; otherwise the
  // reply is the one the worker built.
  if (!refusal.empty()) reply = request_error("rebuild_volume", request.path, refusal);
  co_await MangaModule::send(connection, reply);
}

}  // namespace pw
