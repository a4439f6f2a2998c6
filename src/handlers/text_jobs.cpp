/*
 * Translates plain-text files, either one file for a connection or file by file for a folder
 * batch. Both ways end in translate_text_file, which counts the non-blank lines, then repeats a
 * cycle of reading a chunk, translating it, writing it and reporting progress, and commits the
 * output at the end. File work goes to a worker while the coroutine waits, so the loop stays free.
 * The single-file path turns errors and cancellation into one final message; the folder path lets
 * them reach the batch that called it.
 */
#include "handlers/text_jobs.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "documents/output_names.hpp"
#include "documents/text_lines.hpp"
#include "documents/text_stream.hpp"
#include "handlers/job_support.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

using jobs::is_cancelled;
using jobs::send_quietly;

Json file_error(const Json& file_path, const std::string& error, ErrorCode code) {
  Json message = message_of("file_translation_error");
  message["file_path"] = file_path;
  set_error(message, error, code);
  return message;
}

// An empty string means the mode is accepted; callers test for that.
std::string output_mode_refusal(const std::string& mode) {
  if (mode == "translation" || mode == "bilingual") return "";
  return "Invalid 'output_mode': expected \"translation\" or \"bilingual\"";
}

// <name>_translated.txt, or <name>_bilingual.txt in a bilingual batch.
fs::path folder_output_of(const FolderRequest& request, const fs::path& path) {
  return text_file_output(path, request.output_mode == "bilingual", true);
}

constexpr const char* kNothingToTranslate = "File is empty or contains only blank lines";

// The lines of a file up to and including its next few non-blank ones.
struct TextChunk {
  std::vector<TextLine> lines;
  std::vector<std::size_t> work;   // positions in `lines` of the non-blank ones
  std::vector<std::string> texts;  // their trimmed texts
};

// Reads until `non_blank` non-blank lines are collected or the file ends. Blank lines met on the
// way are kept in `lines` but not in `work`. With the lines A, blank, B, blank, C and a count of
// 2, the first chunk holds A, blank, B with work {0, 2}, the second holds blank, C with work {1},
// and a third is empty.
TextChunk read_chunk(TextLineReader& reader, std::size_t non_blank) {
  TextChunk chunk;
  while (chunk.work.size() < non_blank) {
    std::optional<TextLine> line = reader.next();
    if (!line) break;
    // `trimmed` points into the line's own text, so it must be copied into `texts` before the line
    // is moved away below.
    if (std::string_view trimmed = trim_unicode(line->text); !trimmed.empty()) {
      chunk.work.push_back(chunk.lines.size());
      chunk.texts.emplace_back(trimmed);
    }
    chunk.lines.push_back(std::move(*line));
  }
  return chunk;
}

// What a chunk's progress message tells.
struct ChunkDone {
  std::size_t done;   // non-blank lines translated so far
  std::size_t total;  // in the whole file
  const std::string& last_text;
  const std::string& translated;
};
using ChunkReport = std::function<Awaitable<void>(const ChunkDone&)>;

// Appends a chunk's lines to the output: each translated line replaced by
// its translation, or, in a bilingual output, followed by it on a line of
// its own (with the original's line ending); blank lines as they were.
void write_chunk(AtomicFileWriter& writer, const TextChunk& part,
                 const std::vector<std::string>& translations, bool bilingual) {
  // `work` is in ascending order, so one cursor is enough to match positions with translations.
  // There must be a translation for each entry of `work`.
  std::size_t next_work = 0;
  for (std::size_t k = 0; k < part.lines.size(); ++k) {
    const TextLine& line = part.lines[k];
    const std::string_view ending = line_ending_text(line.ending);
    if (next_work < part.work.size() && part.work[next_work] == k) {
      if (bilingual) {
        writer.append(line.text);
        // A last line without an ending still needs a break before its translation, or the two
        // would run together. "Hola" with no ending becomes "Hola", a newline, then "Hello", and
        // the output again ends without a line break.
        writer.append(line.ending == TextLine::Ending::none ? "\n" : ending);
      }
      writer.append(translations[next_work++]);
    } else {
      writer.append(line.text);
    }
    writer.append(ending);
  }
}

// Translates a file into `output`, reading and writing as it goes so that
// memory stays bounded whatever the file's size; the output appears whole at
// the end, or not at all. An engine that takes context gets each non-blank
// line as a segment, chunk_segments lines a request with the chunk before as
// context; any other gets `chunk_size` lines joined in one text (the whole
// file when it is 0 or less) and the translation spread over them.
Awaitable<void> translate_text_file(TranslatorRegistry& registry, RunningJob& job,
                                    const fs::path& path, const fs::path& output,
                                    long long chunk_size, bool bilingual,
                                    const ChunkReport& report) {
  // A first pass over the file gives the total for progress messages and the chunk size, and lets
  // an empty file be refused before the output writer is created.
  const std::size_t total = co_await on_worker_to_end([&] { return count_non_blank_lines(path); });
  if (total == 0) throw CodedError(ErrorCode::empty_input, kNothingToTranslate);
  const bool segments = registry.sends_batches();
  // For an engine without context and a file of 12 non-blank lines, a `chunk_size` of 5 gives 5,
  // 50 is cut to 12, and 0 or -1 gives 12. An engine that takes context ignores `chunk_size`.
  const std::size_t chunk =
      segments          ? static_cast<std::size_t>(registry.context_settings().chunk_segments)
      : chunk_size <= 0 ? total
                        : static_cast<std::size_t>(std::min<long long>(chunk_size, total));
  // Optional so that both can be constructed inside the worker call below, keeping the opening of
  // files off the loop.
  std::optional<TextLineReader> reader;
  std::optional<AtomicFileWriter> writer;
  co_await on_worker_to_end([&] {
    reader.emplace(path);
    writer.emplace(output);
  });
  std::vector<ContextPair> previous;
  for (std::size_t done = 0;;) {
    // The lambdas given to on_worker_to_end use this coroutine's locals by reference, so they need
    // an await that lasts until the work is over. Swapping in plain on_worker, whose work can
    // outlive a cancelled await, would leave them with dangling references.
    TextChunk part = co_await on_worker_to_end([&] { return read_chunk(*reader, chunk); });
    std::string translated;
    std::vector<std::string> translations;
    if (!part.work.empty()) {
      SegmentsRequest request{.folder = path.parent_path()};
      if (segments) {
        request.texts = part.texts;
        // Takes the last chunk's pairs and leaves `previous` empty, so it is refilled below with
        // this chunk alone. The context thus stays one chunk long however long the file is; the
        // first request has none.
        request.context = std::exchange(previous, {});
      } else {
        std::string joined;
        for (const std::string& text : part.texts) {
          if (!joined.empty()) joined += '\n';
          joined += text;
        }
        // A single text goes out here, which is why only the first translation is read from the
        // result.
        request.texts = {std::move(joined)};
      }
      SegmentsResult result =
          co_await jobs::translate_segments_on_worker(registry, std::move(request));
      job.add_usage(result.usage);
      if (segments) {
        translations = std::move(result.translations);
        // Pairs by index: translation i belongs to non-blank line i of the chunk. The pairs are
        // built before `translated` is taken, and back() relies on at least one translation having
        // come back.
        for (std::size_t i = 0; i < translations.size(); ++i)
          previous.push_back({part.texts[i], translations[i]});
        translated = translations.back();
      } else {
        translated = std::move(result.translations.front());
        // write_chunk needs one entry per non-blank line, while the engine returned one text for
        // the whole chunk.
        translations = spread_chunk_translation(translated, part.work.size());
      }
    }
    // Written before the check for the end, because a chunk without work may still hold the blank
    // lines that close the file.
    co_await on_worker_to_end([&] { write_chunk(*writer, part, translations, bilingual); });
    // A chunk has no work only when the reader has reached the end. With 5 non-blank lines and a
    // chunk of 2, `done` goes 2, 4, 5, and a fourth read finds no work and ends the loop.
    if (part.work.empty()) break;
    done += part.work.size();
    // ChunkDone holds references to `part` and `translated`; they stay valid because the report is
    // awaited within this round.
    co_await report(ChunkDone{done, total, part.texts.back(), translated});
  }
  // The sole commit, reached after the last chunk is written. An error or cancellation before this
  // point leaves the function without it.
  co_await on_worker_to_end([&] { writer->commit(); });
}

}  // namespace

std::vector<fs::path> list_text_files(const fs::path& folder) {
  return jobs::list_files_with_suffix(folder, ".txt");
}

// `jobs_` and `workspace_` are declared before `folder_batches_` and so are ready when it is built
// from them. The member `jobs_` is passed on, as the parameter has already been moved from.
TextJobsDispatcher::TextJobsDispatcher(TranslatorRegistry& registry, fs::path workspace_root,
                                       fs::path files_dir, std::shared_ptr<JobRegistry> jobs)
    : registry_(registry),
      jobs_(std::move(jobs)),
      workspace_(std::move(workspace_root), std::move(files_dir)),
      folder_batches_(
          "txt", JobKind::text_folder, ".txt",
          {.started = "txt_folder_started",
           .file_started = "txt_folder_file_started",
           .file_skipped = "txt_folder_file_skipped",
           .file_error = "txt_folder_file_error",
           .complete = "txt_folder_complete"},
          workspace_,
          [this](const JobPtr& job, const FolderRequest& request, const fs::path& path) {
            return translate_folder_file(job, request, path);
          },
          folder_output_of,
          [](const FolderRequest& request) { return output_mode_refusal(request.output_mode); },
          jobs_) {}

Awaitable<void> TextJobsDispatcher::cancel_file(const ConnectionPtr& connection,
                                                CancelFileRequest request) {
  // No reply is sent from here: the cancelled job reports its own end through translate_file.
  jobs_->cancel_single(JobKind::text_file, *connection, request.file_path);
  co_return;
}

Awaitable<void> TextJobsDispatcher::start_file(const ConnectionPtr& connection,
                                               TranslateFileRequest request) {
  jobs::RequestedFile file = jobs::check_requested_file(workspace_, request, ".txt");
  // A refusal of the path takes precedence; the output mode is checked only when the path was
  // accepted.
  if (file.refusal.empty()) file.refusal = output_mode_refusal(request.output_mode);
  if (!file.refusal.empty()) {
    co_await send_quietly(connection, file_error(file.file_path, file.refusal, file.code));
    co_return;
  }
  const long long chunk_size = request.chunk_size;
  const bool bilingual = request.output_mode == "bilingual";
  // The client's path is the job's key, which is what translate_file puts in its messages and
  // cancel_file looks for. The lambda copies its values, since this coroutine does not wait for
  // the job and the request may be gone while it runs.
  jobs_->start({.kind = JobKind::text_file,
                .key = file.client_path,
                .path = file.client_path,
                .owner = connection},
               [=, this, path = *file.path](JobPtr job) {
                 return translate_file(std::move(job), path, chunk_size, bilingual);
               });
}

Awaitable<void> TextJobsDispatcher::translate_file(JobPtr job, fs::path path, long long chunk_size,
                                                   bool bilingual) {
  const std::string& file_path = job->key();
  // The outcome is prepared inside the try block and sent after it, because C++ does not allow
  // co_await in a catch handler. Cancellation is only noted in a flag there.
  Json outcome;
  bool cancelled = false;
  try {
    const fs::path output = text_file_output(path, bilingual, false);
    co_await translate_text_file(registry_, *job, path, output, chunk_size, bilingual,
                                 [&](const ChunkDone& chunk) -> Awaitable<void> {
                                   Json progress = message_of("file_translation_progress");
                                   progress["file_path"] = file_path;
                                   progress["current"] = chunk.done;
                                   progress["total"] = chunk.total;
                                   progress["current_text"] = chunk.last_text;
                                   progress["translated_text"] =
                                       last_translated_part(chunk.translated);
                                   co_await job->send(progress);
                                 });
    outcome = message_of("file_translation_complete");
    outcome["file_path"] = file_path;
    outcome["output_path"] = workspace_.relative(output);
  } catch (const std::exception& e) {
    if (is_cancelled(e)) {
      cancelled = true;
    } else {
      outcome = file_error(file_path, e.what(), code_of(e, ErrorCode::internal));
    }
  }
  // A cancellation that came while the output was written finds the file
  // done; either way the outcome must still go out.
  co_await asio::this_coro::reset_cancellation_state();
  if (cancelled) outcome = file_error(file_path, "Translation cancelled", ErrorCode::cancelled);
  co_await job->finish(outcome);
}

// Catches nothing: a failure or cancellation passes to the folder batch, and the completion
// message below is sent only after the output was committed.
Awaitable<void> TextJobsDispatcher::translate_folder_file(const JobPtr& job,
                                                          const FolderRequest& request,
                                                          const fs::path& path) {
  const std::string& job_id = request.id;
  const std::string file_path = workspace_.relative(path);
  const bool bilingual = request.output_mode == "bilingual";
  const fs::path output = folder_output_of(request, path);
  // A chunk size of 1 makes an engine without context translate line by line, with a progress
  // message after each non-blank line. Engines that take context use their own chunk size instead.
  co_await translate_text_file(
      registry_, *job, path, output, 1, bilingual, [&](const ChunkDone& chunk) -> Awaitable<void> {
        Json progress = message_of("txt_folder_file_progress");
        progress["job_id"] = job_id;
        progress["file_path"] = file_path;
        // The division is done in floating point, as an integer one would give 0 until the last
        // line. 3 of 8 lines is 37.5 and is sent as 37. The total cannot be 0, since an empty file
        // is refused before the first report.
        progress["progress"] =
            static_cast<int>(static_cast<double>(chunk.done) / chunk.total * 100.0);
        co_await job->send(progress);
      });
  Json complete = message_of("txt_folder_file_complete");
  complete["job_id"] = job_id;
  complete["file_path"] = file_path;
  complete["output_path"] = workspace_.relative(output);
  co_await job->send(complete);
}

}  // namespace pw
