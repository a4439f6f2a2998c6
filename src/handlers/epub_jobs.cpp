/*
 * Runs EPUB translations as coroutines that hand blocking work to the worker pool and report by
 * JSON messages. A single book goes through checks, a resume or fresh extraction, the translation
 * loop, the output write and one closing message, with its progress file updated after each
 * segment. A folder batch calls the same loop for each book but keeps no progress file and leaves
 * failures to the batch to report. The loop learns nothing of either case: it appends to the
 * shared vector of translations and calls back with the new index. Status and segment queries read
 * what those runs leave on disk.
 */
#include "handlers/epub_jobs.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>

#include "core/files.hpp"
#include "core/language_codes.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "documents/epub_progress.hpp"
#include "documents/epub_text.hpp"
#include "handlers/book_pairs.hpp"
#include "volumes/volume_progress.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

using jobs::is_cancelled;
using jobs::send_quietly;

constexpr const char* kNoText = "No translatable text found in this EPUB";
constexpr const char* kBadFormat =
    "Invalid 'output_format': expected \"txt\", \"epub\" or \"bilingual_epub\"";

Json book_error(const Json& file_path, const std::string& error, ErrorCode code) {
  Json message = message_of("epub_translation_error");
  message["file_path"] = file_path;
  set_error(message, error, code);
  return message;
}

// A batch's format, checked when it started.
EpubOutputFormat folder_format(const FolderRequest& request) {
  // The batch's check has already refused an unknown format, so the text fallback only spares
  // callers an empty optional.
  return epub_output_format_of(request.output_format).value_or(EpubOutputFormat::text);
}

Awaitable<std::vector<std::string>> extract_on_worker(fs::path book) {
  // The closure owns its copy of the path, so it borrows nothing from the coroutine that waits for
  // it.
  auto work = [book = std::move(book)] { return extract_paragraphs_from_epub(book); };
  co_return co_await on_worker(work);
}

// Progress is kept on a best-effort basis: a failed checkpoint is logged and
// the job goes on, except on a full disk, which ends the job (the file and
// its journal stay as the last good checkpoint left them).
template <typename Write>
void checkpoint(const fs::path& progress_file, Write write) {
  try {
    // This handler must stand before the one for std::exception, which is a base of system_error
    // and would otherwise swallow the full-disk case.
    write();
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::no_space_on_device) throw;
    spdlog::warn("Could not save progress file {}: {}", progress_file.string(), e.what());
  } catch (const std::exception& e) {
    spdlog::warn("Could not save progress file {}: {}", progress_file.string(), e.what());
  }
}

// Hears each translated segment, in order, by its index.
using SegmentDone = std::function<Awaitable<void>(std::size_t)>;

// Translates the segments after the translated ones: an engine that takes
// context gets chunk_segments of them a request, shown the segments before
// the chunk (a resumed book included); any other, as many at a time as it
// works on at once (one, for most).
Awaitable<void> translate_remaining(TranslatorRegistry& registry, RunningJob& job,
                                    const fs::path& book, const std::vector<std::string>& segments,
                                    std::vector<std::string>& translated, const SegmentDone& done) {
  const bool batches = registry.sends_batches();
  // Must be at least 1: with a chunk of 0 each round would ask for no texts and the loop would
  // never advance.
  const std::size_t chunk =
      batches ? static_cast<std::size_t>(registry.context_settings().chunk_segments)
              : registry.texts_per_call();
  while (translated.size() < segments.size()) {
    // The size of translated is the only cursor. A resumed book with 40 translations starts at
    // index 40, and one with all of them translated skips the loop and goes straight to its
    // output.
    const std::size_t from = translated.size();
    const std::size_t to = std::min(segments.size(), from + chunk);
    SegmentsRequest request{.folder = book.parent_path()};
    request.texts.assign(segments.begin() + static_cast<long>(from),
                         segments.begin() + static_cast<long>(to));
    // The context is up to one chunk of finished pairs just before this one. With a chunk of 20,
    // from 40 gives pairs 20 to 39; from 5, after a resume, gives 0 to 4; from 0 gives none.
    if (batches)
      for (std::size_t i = from - std::min(from, chunk); i < from; ++i)
        request.context.push_back({segments[i], translated[i]});
    SegmentsResult result =
        co_await jobs::translate_segments_on_worker(registry, std::move(request));
    job.add_usage(result.usage);
    for (std::string& translation : result.translations) {
      // The translation is stored before the callback runs, because callbacks read translated at
      // the index they are given. If a callback throws, the rest of this chunk is dropped and
      // never reaches the progress file.
      translated.push_back(std::move(translation));
      co_await done(translated.size() - 1);
    }
  }
}

}  // namespace

// The batches receive copies of workspace_ and jobs_, so both members must stay declared before
// folder_batches_ in the class. The first callback captures this, which ties the dispatcher's
// address and lifetime to the batches it runs.
EpubJobsDispatcher::EpubJobsDispatcher(TranslatorRegistry& registry, fs::path workspace_root,
                                       fs::path files_dir, std::shared_ptr<JobRegistry> jobs)
    : registry_(registry),
      jobs_(std::move(jobs)),
      workspace_(std::move(workspace_root), std::move(files_dir)),
      folder_batches_(
          "epub", JobKind::epub_folder, ".epub",
          {.started = "epub_folder_started",
           .file_started = "epub_folder_file_started",
           .file_skipped = "epub_folder_file_skipped",
           .file_error = "epub_folder_file_error",
           .complete = "epub_folder_complete"},
          workspace_,
          [this](const JobPtr& job, const FolderRequest& request, const fs::path& book) {
            return translate_folder_book(job, request, book);
          },
          [](const FolderRequest& request, const fs::path& book) {
            return epub_folder_output_path(book, folder_format(request));
          },
          [](const FolderRequest& request) {
            return epub_output_format_of(request.output_format) ? "" : kBadFormat;
          },
          jobs_) {}

// Sends no reply itself: the translating coroutine sees the cancellation as an exception and
// closes with a cancelled error.
Awaitable<void> EpubJobsDispatcher::cancel_book(const ConnectionPtr& connection,
                                                CancelFileRequest request) {
  jobs_->cancel_single(JobKind::epub, *connection, request.file_path);
  co_return;
}

// Each check runs only while no refusal is set, so the first reason found is the one sent. That
// order also guards the path, which is dereferenced only once the request has passed
// check_requested_file.
Awaitable<void> EpubJobsDispatcher::start_book(const ConnectionPtr& connection,
                                               TranslateEpubRequest request) {
  jobs::RequestedFile file = jobs::check_requested_file(workspace_, request, ".epub");
  const std::optional<EpubOutputFormat> format = epub_output_format_of(request.output_format);
  if (file.refusal.empty() && !format) file.refusal = kBadFormat;
  // A comic EPUB translated as a volume keeps its progress under the name a
  // book's would have: never overwritten.
  std::error_code ec;
  if (file.refusal.empty() && fs::is_directory(volume_work_folder(*file.path), ec) &&
      fs::exists(volume_progress_path(*file.path), ec)) {
    file.refusal = "This file's translation as comic pages is kept beside it (" +
                   volume_progress_path(*file.path).filename().string() +
                   "): finish or delete it first";
    file.code = ErrorCode::busy;
  }
  if (file.refusal.empty()) {
    // Both jobs would write the same progress file.
    for (const JobPtr& other : jobs_->of_kind(JobKind::epub))
      if (other->owner_id() != connection->id() && workspace_.resolve(other->key()) == file.path) {
        file.refusal = "This book is already being translated";
        file.code = ErrorCode::busy;
      }
  }
  if (!file.refusal.empty()) {
    co_await send_quietly(connection, book_error(file.file_path, file.refusal, file.code));
    co_return;
  }
  // The closure copies what it needs, since this coroutine and its locals end while the job goes
  // on. The format is known to hold a value here: without one the request was refused above.
  jobs_->start({.kind = JobKind::epub,
                .key = file.client_path,
                .path = file.client_path,
                .owner = connection},
               [=, this, book = *file.path](JobPtr job) {
                 return translate_book(std::move(job), book, *format);
               });
}

// Every way through the try or its handler leaves an outcome, or sets cancelled so that one is
// made afterwards, and the single finish at the end sends it. New early exits must keep to this,
// because the outcome is dereferenced there without a test.
Awaitable<void> EpubJobsDispatcher::translate_book(JobPtr job, fs::path book,
                                                   EpubOutputFormat format) {
  // A reference into the job, valid for the whole run because the coroutine holds its own JobPtr.
  const std::string& file_path = job->key();
  const fs::path progress_file = epub_progress_path(book);
  std::optional<Json> outcome;
  std::optional<EpubProgressWriter> writer;
  // C++ forbids co_await inside a catch handler, so the handler only records what happened and the
  // awaiting clean-up follows it.
  bool cancelled = false;
  try {
    EpubResumeState state;
    std::optional<EpubResumeState> resumed;
    // The closure borrows this coroutine's locals by reference, so the frame must not unwind while
    // it runs; the later calls with such closures depend on the same rule.
    resumed = co_await on_worker_to_end([&]() -> std::optional<EpubResumeState> {
      if (std::optional<Json> stored = read_epub_progress(progress_file))
        return resume_state_of(*stored);
      return std::nullopt;
    });
    if (resumed) {
      // A resumed run takes its segments from the progress file and does not extract them again,
      // which keeps the saved translations lined up with the sources they were made from.
      state = std::move(*resumed);
      spdlog::info("Resuming EPUB translation for {} at segment {}/{}", book.string(),
                   state.translated.size(), state.segments.size());
    } else {
      spdlog::info("Extracting paragraphs from {}", book.string());
      state.segments = co_await extract_on_worker(book);
    }
    const std::vector<std::string>& segments = state.segments;
    // No writer exists yet at this point, so a book without text leaves no progress file behind
    // from this run.
    if (segments.empty()) {
      outcome = book_error(file_path, kNoText, ErrorCode::empty_input);
    } else {
      std::vector<std::string>& translated = state.translated;
      writer.emplace(progress_file, segments, translated);
      co_await on_worker_to_end([&] { checkpoint(progress_file, [&] { writer->start(); }); });
      // Saves first and reports second, so a client that sees a segment reported can count on its
      // checkpoint having been tried. The count is one-based and includes resumed work: after 40
      // saved segments, the first message says 41.
      const SegmentDone checkpointed = [&](std::size_t i) -> Awaitable<void> {
        co_await on_worker_to_end(
            [&] { checkpoint(progress_file, [&] { writer->add_translation(translated[i]); }); });
        Json progress = message_of("epub_translation_progress");
        progress["file_path"] = file_path;
        progress["current"] = i + 1;
        progress["total"] = segments.size();
        progress["current_text"] = segments[i];
        progress["translated_text"] = translated[i];
        co_await job->send(progress);
      };
      co_await translate_remaining(registry_, *job, book, segments, translated, checkpointed);
      // The progress file goes only once the output is written: a failed
      // write leaves everything needed to build it again.
      const fs::path output = epub_book_output_path(book, format);
      co_await on_worker_to_end([&] { write_output(book, output, format, segments, translated); });
      writer->remove();
      // An empty writer tells the code after the handler that there is nothing left to fold.
      writer.reset();
      Json complete = message_of("epub_translation_complete");
      complete["file_path"] = file_path;
      complete["output_path"] = workspace_.relative(output);
      outcome = std::move(complete);
    }
  } catch (const std::exception& e) {
    if (is_cancelled(e)) {
      cancelled = true;
    } else {
      spdlog::error("Unexpected error translating EPUB {}\n{}", book.string(), e.what());
      // An exception that carries no code of its own is reported as internal.
      outcome = book_error(file_path, e.what(), code_of(e, ErrorCode::internal));
    }
  }
  // A cancellation that came while the last write ran finds the book done;
  // either way the outcome must still go out.
  co_await asio::this_coro::reset_cancellation_state();
  if (cancelled) outcome = book_error(file_path, "Translation cancelled", ErrorCode::cancelled);
  // A pause leaves the progress file whole, as readers of the file expect.
  if (writer && writer->has_unfolded())
    co_await on_worker_to_end([&] {
      try {
        writer->fold();
      } catch (const std::exception& e) {
        spdlog::warn("Could not save progress file {}: {}", progress_file.string(), e.what());
      }
    });
  co_await job->finish(*outcome);
}

Awaitable<void> EpubJobsDispatcher::send_status(const ConnectionPtr& connection,
                                                FileRequest request) {
  const std::string& client_path = request.client_path;
  // All members get defaults first, so a failed query has the same shape as a successful one, with
  // an error added.
  Json status = message_of("epub_translation_status");
  status["file_path"] = client_path.empty() ? Json("") : request.file_path;
  status["has_progress"] = false;
  status["completed"] = 0;
  status["total"] = 0;
  status["output_exists"] = false;
  status["output_path"] = "";
  status["outputs"] = Json::array();
  std::optional<fs::path> book =
      client_path.empty() ? std::nullopt : workspace_.resolve(client_path);
  if (book) {
    // A large book's progress file takes a while to read: off the loop.
    co_await on_worker_to_end([&] { fill_status(status, *book); });
  } else if (!request.file_path.is_string()) {
    set_error(status, "Invalid 'file_path': expected a string", ErrorCode::bad_request);
  } else if (client_path.empty()) {
    set_error(status, "No file_path provided", ErrorCode::bad_request);
  } else {
    set_error(status, "Invalid file path", ErrorCode::path_outside);
  }
  co_await send_quietly(connection, status);
}

void EpubJobsDispatcher::write_output(const fs::path& book, const fs::path& output,
                                      EpubOutputFormat format,
                                      const std::vector<std::string>& segments,
                                      const std::vector<std::string>& translated) const {
  write_book_output(book, output, format, segments, translated,
                    normalize_language_code(registry_.get_status().target_lang, "en"));
}

// The worker's closure fills reply, error and code by reference and catches its own exceptions, so
// a book that cannot be read becomes an error reply with an empty segment list.
Awaitable<void> EpubJobsDispatcher::send_segments(const ConnectionPtr& connection,
                                                  FileRequest request) {
  Json reply = message_of("epub_segments");
  reply["file_path"] = request.file_path;
  reply["segments"] = Json::array();
  std::string error;
  ErrorCode code = ErrorCode::internal;
  jobs::RequestedFile file = jobs::check_requested_file(workspace_, request, ".epub");
  if (!file.refusal.empty()) {
    error = file.refusal;
    code = file.code;
  } else {
    // Reading a book and its outputs takes a while: off the loop.
    co_await on_worker_to_end([&] {
      try {
        std::optional<BookPairs> pairs = read_segment_pairs(*file.path);
        if (!pairs) {
          error = "No translation of this book found";
          code = ErrorCode::not_found;
        } else {
          // An unfinished book still lists all its segments: with 10 segments and 4 translations,
          // the last 6 carry null.
          for (std::size_t i = 0; i < pairs->segments.size(); ++i)
            reply["segments"].push_back(
                {{"source", pairs->segments[i]},
                 {"translation",
                  i < pairs->translated.size() ? Json(pairs->translated[i]) : Json(nullptr)}});
        }
      } catch (const std::exception& e) {
        error = e.what();
        code = code_of(e, ErrorCode::internal);
      }
    });
  }
  if (!error.empty()) set_error(reply, error, code);
  co_await send_quietly(connection, reply);
}

void EpubJobsDispatcher::fill_status(Json& status, const fs::path& book) const {
  // A stored value of an unexpected shape still counts as progress, but a count whose member is
  // missing or has the wrong type stays at 0.
  if (std::optional<Json> progress = read_epub_progress(epub_progress_path(book))) {
    status["has_progress"] = true;
    if (progress->is_object()) {
      if (auto completed = progress->find("completed");
          completed != progress->end() && completed->is_number_integer())
        status["completed"] = *completed;
      if (auto segments = progress->find("segments");
          segments != progress->end() && segments->is_array())
        status["total"] = segments->size();
    }
  }
  const fs::path output = epub_output_path(book);
  std::error_code ec;
  // The error_code overload does not throw: a path that cannot be examined counts as absent.
  if (fs::exists(output, ec)) {
    status["output_exists"] = true;
    status["output_path"] = workspace_.relative(output);
  }
  Json outputs = Json::array();
  for (const fs::path& path : epub_output_paths(book))
    if (fs::exists(path, ec)) outputs.push_back(workspace_.relative(path));
  status["outputs"] = std::move(outputs);
}

// Reports failure by throwing, a book without text included; the batch turns that into the file's
// error message. Nothing is saved on the way, so a book that is stopped starts from its first
// segment next time.
Awaitable<void> EpubJobsDispatcher::translate_folder_book(const JobPtr& job,
                                                          const FolderRequest& request,
                                                          const fs::path& book) {
  const std::string& job_id = request.id;
  const EpubOutputFormat format = folder_format(request);
  const std::string file_path = workspace_.relative(book);
  const std::vector<std::string> segments = co_await extract_on_worker(book);
  if (segments.empty()) throw CodedError(ErrorCode::empty_input, kNoText);
  std::vector<std::string> translated;
  translated.reserve(segments.size());
  const SegmentDone reported = [&](std::size_t i) -> Awaitable<void> {
    Json progress = message_of("epub_folder_file_progress");
    progress["job_id"] = job_id;
    progress["file_path"] = file_path;
    // Truncated to a whole percent: the third of 8 segments gives 37.5 and is sent as 37. The last
    // segment gives exactly 100, before the output is written.
    progress["progress"] = static_cast<int>(static_cast<double>(i + 1) / segments.size() * 100.0);
    co_await job->send(progress);
  };
  co_await translate_remaining(registry_, *job, book, segments, translated, reported);
  const fs::path output = epub_folder_output_path(book, format);
  co_await on_worker_to_end([&] { write_output(book, output, format, segments, translated); });
  Json complete = message_of("epub_folder_file_complete");
  complete["job_id"] = job_id;
  complete["file_path"] = file_path;
  complete["output_path"] = workspace_.relative(output);
  // Sent and not finished: the job belongs to the whole batch, which may have more books to go.
  co_await job->send(complete);
}

}  // namespace pw
