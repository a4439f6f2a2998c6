// Folder listings and folder batches of the manga service.

#include "handlers/manga_folder_batch.hpp"

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "documents/output_names.hpp"
#include "handlers/job_support.hpp"
#include "handlers/manga_replies.hpp"
#include "manga/folder_images.hpp"
#include "page_common/errors.hpp"

namespace pw {

namespace fs = std::filesystem;
using namespace manga;

// Drops one leading "files/" or "files\", so "files/a/b" and "a/b" name the same folder, and
// resolves the rest against the files folder. A path that does not resolve, or that lands outside,
// gives nullopt. Whether the folder exists is left to the callers.
std::optional<fs::path> MangaFolderBatch::resolve_folder(const std::string& folder_path) const {
  std::string relative = folder_path;
  if (relative.starts_with("files/") || relative.starts_with("files\\")) relative.erase(0, 6);
  const ContainedPath resolved =
      resolve_within(module_.files_dir(), relative, module_.resolved_files());
  if (!resolved.path || !resolved.inside) return std::nullopt;
  return resolved.path;
}

// Each outcome answers with the same message type and an `images` array, so a client reads one
// shape whether or not an error is set.
Awaitable<void> MangaFolderBatch::list_images(const ConnectionPtr& connection,
                                              FolderImagesRequest request) {
  const std::string& folder_path = request.folder_path;
  Json reply = message_of("folder_images_list");
  reply["folder_path"] = folder_path;
  reply["images"] = Json::array();
  const std::optional<fs::path> folder = resolve_folder(folder_path);
  // With an error code passed in, is_directory reports a failed lookup as false instead of
  // throwing, so that case is answered as not found.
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
      for (const auto& file : files)
        reply["images"].push_back(relative_to(module_.resolved_root(), file));
    } catch (const std::exception& e) {
      spdlog::error("Error listing folder images for {}\n{}", folder_path, e.what());
      // The loop may have thrown halfway, so the partial list is emptied before the error goes
      // out.
      reply["images"] = Json::array();
      set_error(reply, e, ErrorCode::internal);
    }
  }
  co_await MangaModule::send(connection, reply);
}

// Tests run from cheap to costly: the request, the module's state, then the disk. The first
// failure is returned. Disk calls may also throw, which start() turns into a refusal.
Refusal MangaFolderBatch::check(const MangaFolderRequest& request, Plan& plan) const {
  std::error_code ec;
  if (request.job_id.empty()) return {"No job_id provided", ErrorCode::bad_request};
  if (!request.refusal.empty()) return {request.refusal, ErrorCode::bad_request};
  if (module_.state() != MangaState::ready)
    return {"Manga module is not ready (current state: " +
                std::string(state_name(module_.state())) + ")",
            ErrorCode::not_loaded};
  if (!module_.page_jobs().empty())
    return {"Manga module is busy with another job", ErrorCode::busy};
  // The module becomes running only when run() reaches begin_work, so the state alone would not
  // show a batch that has just been started.
  if (module_.folder_batch())
    return {"Manga module is busy with a folder batch job", ErrorCode::busy};
  const Refusal outside{"Invalid folder path (path traversal detected)", ErrorCode::path_outside};
  std::optional<fs::path> folder = resolve_folder(request.folder_path);
  if (!folder) return outside;
  if (!fs::is_directory(*folder, ec))
    return {"Folder not found: " + request.folder_path, ErrorCode::not_found};
  // Without an output folder `plan.output` stays empty, and run_page passes an empty path to the
  // naming function.
  if (!request.output_folder.empty()) {
    plan.output = resolve_folder(request.output_folder);
    if (!plan.output) return outside;
    // Both sides are resolved paths, so "files/a" and "a" count as the same folder here.
    if (*plan.output == *folder)
      return {"Output folder must differ from the input folder", ErrorCode::bad_request};
    fs::create_directories(*plan.output);
  }
  // The page list is fixed at this point; images added to the folder later are not part of the
  // batch.
  plan.images = list_folder_image_files(*folder);
  if (plan.images.empty())
    return {"No images found in folder: " + request.folder_path, ErrorCode::empty_input};
  return {};
}

Awaitable<void> MangaFolderBatch::start(const ConnectionPtr& connection,
                                        MangaFolderRequest request) {
  Plan plan;
  Refusal refusal;
  // Nothing suspends between a passed check and the start call below, so no other coroutine on the
  // loop can change the module's state in between.
  try {
    refusal = check(request, plan);
  } catch (const std::exception& e) {
    spdlog::error("Folder batch {} could not start: {}", request.job_id, e.what());
    refusal = {e.what(), code_of(e, ErrorCode::internal)};
  }
  if (!refusal.empty()) {
    co_await MangaModule::send(connection, folder_refusal(request.job_id, refusal));
    co_return;
  }
  spdlog::debug("Scheduled folder batch translation task {}", request.job_id);
  JobRegistry::Start start{.kind = JobKind::manga_folder,
                           .key = request.job_id,
                           .path = request.folder_path,
                           .owner = connection,
                           .stops_by_flag = true};
  // The callback owns the request and plan because this coroutine ends long before the batch does.
  // run() takes them by value, so its own frame keeps copies as well.
  module_.jobs().start(std::move(start),
                       [this, request = std::move(request), plan = std::move(plan)](JobPtr job) {
                         return run(std::move(job), request, plan);
                       });
}

// Announces the whole page list, translates the pages strictly in order, then reports the end. The
// order matters because each page's texts become context for later ones.
Awaitable<void> MangaFolderBatch::run(JobPtr job, MangaFolderRequest request, Plan plan) {
  co_await module_.begin_work();
  co_await module_.send_status(job->owner());

  const int total = static_cast<int>(plan.images.size());
  Json found = message_of("manga_folder_images_found");
  found["job_id"] = request.job_id;
  found["folder_path"] = request.folder_path;
  found["images"] = Json::array();
  for (const auto& image : plan.images)
    found["images"].push_back(relative_to(module_.resolved_root(), image));
  found["total"] = total;
  co_await job->send(found);

  Tally tally;
  for (int index = 0; index < total && !tally.cancelled; ++index) {
    // Catches a stop asked for between pages. One that interrupts a page comes back through
    // `tally.cancelled`, which ends the loop.
    if (job->stop_requested()) {
      tally.cancelled = true;
      break;
    }
    co_await run_page(job, request, plan, index, tally);
  }
  co_await finish(job, request, total, tally);
}

// Sends either a skipped message alone, or a started message followed by complete or error. A page
// cut off by a cancel gets no closing message of its own; finish() reports the end.
Awaitable<void> MangaFolderBatch::run_page(const JobPtr& job, const MangaFolderRequest& request,
                                           const Plan& plan, int index, Tally& tally) {
  const int total = static_cast<int>(plan.images.size());
  const fs::path image = plan.images[static_cast<std::size_t>(index)];
  const std::string image_path = relative_to(module_.resolved_root(), image);
  const fs::path target = manga_folder_page_output(image, plan.output.value_or(fs::path()));
  std::error_code ec;
  // If the lookup fails, exists gives false and the page is translated again.
  const bool skipped = request.skip_existing && fs::exists(target, ec);
  const Json started =
      page_message(skipped ? "manga_folder_image_skipped" : "manga_folder_image_started",
                   request.job_id, image_path, index, total);
  co_await job->send(started);
  // A skipped page changes no count and adds no context: of 10 pages with 3 skipped and 1 failed,
  // the end message says total 10, succeeded 6, failed 1.
  if (skipped) co_return;

  MangaModule::PageRequest page{.source = image,
                                .source_lang = request.source_lang,
                                .target_lang = request.target_lang,
                                .backend = request.translator,
                                .progress_type = "manga_folder_image_progress",
                                .extra_fields = page_fields(image_path, index, total),
                                .reading_direction = request.reading_direction,
                                .translate_outside = request.translate_outside,
                                .cleaning = request.cleaning};
  // Flattens the kept pages into one list, oldest first, as the request expects.
  for (const auto& earlier : tally.earlier_pages)
    page.context.insert(page.context.end(), earlier.begin(), earlier.end());
  // The copied shared pointers keep the pipeline and adapter alive for the whole page.
  const MangaModule::Components components = module_.components();
  std::string failure;
  ErrorCode code = ErrorCode::internal;
  PageDocument document;
  // An edit of another page in flight finishes first.
  co_await module_.job_gate().acquire();
  try {
    // `persist_result` was left false, so translate_page writes nothing and the page is saved
    // here, to the batch's own target. The lambda holds copies, not references into this frame.
    auto work = [module = &module_, job, image_path, page, components, target] {
      MangaModule::PageRun run = module->translate_page(*job, image_path, page, components);
      fs::create_directories(target.parent_path());
      module->write_page_outputs(target, run.page_jpeg, run.document);
      return std::move(run.document);
    };
    document = co_await on_worker(work);
  } catch (const PipelineCancelledError&) {
    tally.cancelled = true;
  } catch (const std::exception& e) {
    // A handler cannot co_await, so the failure is only noted here and sent further down.
    failure = e.what();
    code = code_of(e, ErrorCode::internal);
  }
  // The gate opens before any message is sent, so a slow client does not hold up the next page or
  // edit.
  module_.job_gate().release();
  if (tally.cancelled) co_return;
  if (failure.empty()) {
    ++tally.succeeded;
    remember_page(document, tally);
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

// Blocks lacking a text or a translation are left out, but a page with no pairs still takes a
// slot. With 2 context pages, finishing pages 1, 2 and 3 leaves 2 and 3; with 0 nothing is kept.
// The setting is read anew after each page.
void MangaFolderBatch::remember_page(const PageDocument& document, Tally& tally) const {
  std::vector<ContextPair> pairs;
  for (const PageBlock& block : document.blocks)
    if (!block.text.empty() && !block.translation.empty())
      pairs.push_back({block.text, block.translation});
  tally.earlier_pages.push_back(std::move(pairs));
  const auto kept = static_cast<std::size_t>(module_.registry().context_settings().pages);
  while (tally.earlier_pages.size() > kept) tally.earlier_pages.pop_front();
}

Awaitable<void> MangaFolderBatch::finish(const JobPtr& job, const MangaFolderRequest& request,
                                         int total, const Tally& tally) {
  Json end = message_of(tally.cancelled ? "manga_folder_cancelled" : "manga_folder_complete");
  end["job_id"] = request.job_id;
  end["folder_path"] = request.folder_path;
  if (tally.cancelled) {
    // The interrupted page and skipped ones are not counted: a cancel during the third page, after
    // two successes, gives processed 2.
    end["processed"] = tally.succeeded + tally.failed;
    end["total"] = total;
  } else {
    end["total"] = total;
    end["succeeded"] = tally.succeeded;
    end["failed"] = tally.failed;
  }
  // The end message goes first, then the module may return to ready, and the status sent last
  // shows that new state.
  co_await job->finish(end);
  co_await module_.end_work(job);
  co_await module_.send_status(job->owner());
}

// Answers only when the id is unknown. Otherwise it just asks for the stop, and the client learns
// the outcome from finish().
Awaitable<void> MangaFolderBatch::cancel(const ConnectionPtr& connection, MangaJobRequest request) {
  const std::string& job_id = request.job_id;
  JobPtr batch = module_.jobs().find(JobKind::manga_folder, job_id);
  if (!batch) {
    const Refusal unknown{"No active folder batch job with id: " + job_id, ErrorCode::unknown_job};
    co_await MangaModule::send(connection, folder_refusal(job_id, unknown));
    co_return;
  }
  batch->cancel();
}

}  // namespace pw
