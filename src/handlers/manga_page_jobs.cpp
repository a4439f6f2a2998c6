// Single-page jobs of the manga service.

#include "handlers/manga_page_jobs.hpp"

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "documents/output_names.hpp"
#include "handlers/job_support.hpp"
#include "handlers/manga_replies.hpp"
#include "manga/folder_images.hpp"
#include "page_common/base64.hpp"
#include "page_common/errors.hpp"

namespace pw {

namespace fs = std::filesystem;
using namespace manga;

// Checks run in a fixed order and the first to fail decides the reply: the request itself, the
// module's state, running jobs, the translator backend, then the page source. On the accepted path
// nothing is awaited between the busy checks and the start of the job, so no other coroutine on
// the event loop can start a job in between. A new check that awaits would break this.
Awaitable<void> MangaPageJobs::start(const ConnectionPtr& connection, MangaImageRequest request) {
  const std::string& job_id = request.job_id;
  const std::string& file_path = request.file_path;
  std::optional<Json> refusal;
  // Set to false for faults in the request itself, which say nothing about the module. Refusals
  // caused by the module's state leave it true, so the client also gets a status.
  bool status_after = true;
  auto refuse = [&](const char* stage, const std::string& text, ErrorCode code) {
    refusal = error_reply(job_id, file_path, stage, text, code);
  };
  if (job_id.empty()) {
    refuse("validate", "No job_id provided", ErrorCode::bad_request);
    status_after = false;
  } else if (!request.refusal.empty()) {
    refuse("validate", request.refusal, ErrorCode::bad_request);
    status_after = false;
  } else if (module_.state() != MangaState::ready) {
    refuse("validate",
           "Manga module is not ready (current state: " + std::string(state_name(module_.state())) +
               ")",
           ErrorCode::not_loaded);
  } else if (!module_.page_jobs().empty()) {
    refuse("validate", "Manga module is busy with another job", ErrorCode::busy);
  } else if (module_.folder_batch()) {
    refuse("validate", "Manga module is busy with a folder batch job", ErrorCode::busy);
  } else if (!active_backend_loaded(module_.registry().get_status())) {
    refuse("translate", "No active shared translator backend is loaded", ErrorCode::not_loaded);
  }
  fs::path source;
  // A path of nothing but spaces counts as no path, so such a request is still accepted if it
  // carries image_base64. Replies sent from here echo file_path untrimmed, while the job keeps the
  // trimmed form.
  const std::string client_path = trimmed(file_path);
  if (!refusal) {
    Refusal problem;
    if (!client_path.empty()) {
      const ContainedPath resolved =
          resolve_within(module_.workspace_root(), client_path, module_.resolved_files());
      // With an error code, fs::exists does not throw: a lookup that fails gives false and is
      // answered as not found.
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
      problem = {"No file_path or image_base64 provided", ErrorCode::bad_request};
    }
    if (!problem.empty()) {
      refuse("validate", problem.text, problem.code);
      status_after = false;
    }
  }
  if (refusal) {
    co_await MangaModule::send(connection, *refusal);
    if (status_after) co_await module_.send_status(connection);
    co_return;
  }
  if (!client_path.empty()) request.image_base64.clear();  // the file is the page
  // The key is copied here, before the request is moved into the job's routine below. job_id and
  // file_path refer into the request, so they must not be read after that move.
  JobRegistry::Start start{.kind = JobKind::manga_image,
                           .key = job_id,
                           .path = client_path,
                           .owner = connection,
                           .stops_by_flag = true};
  module_.jobs().start(std::move(start), [this, source, request = std::move(request)](JobPtr job) {
    return run(std::move(job), source, request);
  });
  co_await module_.send_status(connection);
}

// The parameters are taken by value so that the coroutine frame owns them across each suspension,
// independent of the lambda that started the job.
Awaitable<void> MangaPageJobs::run(JobPtr job, fs::path source, MangaImageRequest request) {
  co_await module_.job_gate().acquire();
  co_await module_.begin_work();
  co_await module_.send_status(job->owner());

  Json outcome;
  // A catch handler cannot co_await, so the handlers just fill in the outcome and the sending
  // waits until after them. Whichever way the page ends, the same closing steps run once.
  try {
    // Read once the gate is held, so a job that had to queue works with the components present
    // when its turn comes.
    const MangaModule::Components components = module_.components();
    MangaModule::PageRequest page{.source = source,
                                  .image_base64 = std::move(request.image_base64),
                                  .source_lang = request.source_lang,
                                  .target_lang = request.target_lang,
                                  .backend = request.translator,
                                  .save_step_outputs = request.save_step_outputs,
                                  .persist_result = request.persist_result,
                                  .progress_type = "manga_translation_progress",
                                  .reading_direction = request.reading_direction,
                                  .translate_outside = request.translate_outside,
                                  .cleaning = request.cleaning};
    // The reply is built on the worker too: a large page takes a while to encode.
    auto work = [module = &module_, job, page, components] {
      const MangaModule::PageRun run = module->translate_page(*job, job->path(), page, components);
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
    // The step named by the error wins, then the stage the job had reached, then "process". An
    // error without a step, on a job that has no stage yet, is therefore reported as "process".
    const std::string stage = e.step() && !e.step()->empty() ? *e.step() : job->stage();
    outcome =
        error_reply(job->key(), job->path(), stage.empty() ? "process" : stage, e.what(), e.code());
  } catch (const std::exception& e) {
    spdlog::error("Unexpected manga translation error\n{}", e.what());
    const std::string stage = job->stage();
    outcome = error_reply(job->key(), job->path(), stage.empty() ? "process" : stage, e.what(),
                          code_of(e, ErrorCode::internal));
  }
  co_await job->finish(outcome);
  co_await module_.end_work(job);
  co_await module_.send_status(job->owner());
  // Given back last, so the next holder of the gate starts after this job's end has been reported.
  module_.job_gate().release();
}

// Looks only among single-page jobs, so the id of a folder batch is answered as unknown. A found
// job is asked to stop and not waited for; the closing "cancelled" message comes from run, when
// the pipeline gives up with PipelineCancelledError.
Awaitable<void> MangaPageJobs::cancel(const ConnectionPtr& connection, MangaJobRequest request) {
  const std::string& job_id = request.job_id;
  JobPtr job = module_.jobs().find(JobKind::manga_image, job_id);
  if (!job) {
    co_await MangaModule::send(
        connection,
        error_reply(job_id, "", "cancel", "Unknown manga translation job", ErrorCode::unknown_job));
    co_return;
  }
  job->cancel();
  co_await module_.send_status(connection);
}

}  // namespace pw
