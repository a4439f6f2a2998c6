#include "handlers/text_jobs.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "documents/text_lines.hpp"
#include "handlers/job_support.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

using jobs::is_cancelled;
using jobs::message_of;
using jobs::send_quietly;

Json file_error(const Json& file_path, const std::string& error) {
  Json message = message_of("file_translation_error");
  message["file_path"] = file_path;
  message["error"] = error;
  return message;
}

// A file's lines and the non-blank ones to translate.
struct TextFile {
  std::vector<TextLine> lines;
  std::vector<WorkItem> work;
};

TextFile load_text_file(const fs::path& path) {
  TextFile text;
  text.lines = split_text_lines(decode_utf8_lossy(read_file(path)));
  text.work = non_blank_lines(text.lines);
  if (text.work.empty()) throw std::runtime_error("File is empty or contains only blank lines");
  return text;
}

}  // namespace

std::vector<fs::path> list_text_files(const fs::path& folder) {
  return jobs::list_files_with_suffix(folder, ".txt");
}

TextJobsDispatcher::TextJobsDispatcher(TranslatorRegistry& registry, fs::path workspace_root,
                                       fs::path files_dir, std::shared_ptr<RunningJobs> running)
    : registry_(registry),
      running_(std::move(running)),
      workspace_(std::move(workspace_root), std::move(files_dir)),
      folder_batches_(
          "txt", "text_folder", ".txt",
          {.started = "txt_folder_started",
           .file_started = "txt_folder_file_started",
           .file_error = "txt_folder_file_error",
           .complete = "txt_folder_complete"},
          workspace_,
          [this](const AudiencePtr& audience, const std::string& job_id, const fs::path& path) {
            return translate_folder_file(audience, job_id, path);
          },
          running_) {}

Awaitable<void> TextJobsDispatcher::cancel_file(const ConnectionPtr& connection) {
  file_translations_.cancel(connection->id());
  // A tab that attached to a job may stop it too.
  for (const AudiencePtr& job : running_->viewed_by(*connection))
    if (job->kind() == "text_file") file_translations_.cancel(job->owner_id());
  co_return;
}

Awaitable<void> TextJobsDispatcher::on_disconnect(const ConnectionPtr& connection) {
  // A file job waits a while for a reloaded tab to attach; folder batches run on.
  running_->leave(*connection, "text_file",
                  [this](const AudiencePtr& job) { file_translations_.cancel(job->owner_id()); });
  folder_batches_.on_disconnect(connection);
  co_return;
}

Awaitable<void> TextJobsDispatcher::start_file(const ConnectionPtr& connection,
                                               TranslateFileRequest request) {
  const jobs::RequestedFile file = jobs::check_requested_file(workspace_, request, ".txt");
  if (!file.refusal.empty()) {
    co_await send_quietly(connection, file_error(file.file_path, file.refusal));
    co_return;
  }
  const long long chunk_size = request.chunk_size;
  AudiencePtr audience =
      running_->add(connection->executor(), "text_file", file.client_path, connection);
  file_translations_.start(
      connection->executor(), connection->id(), [=, this, path = *file.path](std::uint64_t serial) {
        return translate_file(audience, file.client_path, path, chunk_size, serial);
      });
}

Awaitable<void> TextJobsDispatcher::translate_file(AudiencePtr audience, std::string file_path,
                                                   fs::path path, long long chunk_size,
                                                   std::uint64_t serial) {
  Json outcome;
  bool cancelled = false;
  try {
    TextFile text = co_await on_worker_to_end([&] { return load_text_file(path); });
    std::vector<TextLine>& lines = text.lines;
    const std::vector<WorkItem>& work = text.work;
    const std::size_t chunk =
        chunk_size <= 0 ? work.size()
                        : static_cast<std::size_t>(std::min<long long>(chunk_size, work.size()));
    for (std::size_t start = 0; start < work.size(); start += chunk) {
      const std::size_t end = std::min(start + chunk, work.size());
      std::string joined;
      for (std::size_t i = start; i < end; ++i) {
        if (i > start) joined += '\n';
        joined += work[i].text;
      }
      const std::string translated =
          co_await jobs::translate_on_worker(registry_, std::move(joined), path.parent_path());
      std::vector<std::string> parts = spread_chunk_translation(translated, end - start);
      for (std::size_t i = start; i < end; ++i)
        lines[work[i].line].text = std::move(parts[i - start]);

      Json progress = message_of("file_translation_progress");
      progress["file_path"] = file_path;
      progress["current"] = end;
      progress["total"] = work.size();
      progress["current_text"] = work[end - 1].text;
      progress["translated_text"] = last_translated_part(translated);
      co_await audience->send(progress);
    }
    const fs::path output =
        path.parent_path() / output_name(path.filename().string(), "_translation");
    co_await on_worker_to_end([&] { write_file_atomically(output, join_translated_lines(lines)); });
    outcome = message_of("file_translation_complete");
    outcome["file_path"] = file_path;
    outcome["output_path"] = workspace_.relative(output);
  } catch (const std::exception& e) {
    if (is_cancelled(e)) {
      cancelled = true;
    } else {
      outcome = file_error(file_path, e.what());
    }
  }
  // A cancellation that came while the output was written finds the file
  // done; either way the outcome must still go out.
  co_await asio::this_coro::reset_cancellation_state();
  if (cancelled) outcome = file_error(file_path, "Translation cancelled");
  file_translations_.finish(audience->owner_id(), serial);
  co_await audience->send(outcome);
  running_->remove(audience);
}

Awaitable<void> TextJobsDispatcher::translate_folder_file(const AudiencePtr& audience,
                                                          const std::string& job_id,
                                                          const fs::path& path) {
  const std::string file_path = workspace_.relative(path);
  TextFile text = co_await on_worker_to_end([&] { return load_text_file(path); });
  std::vector<TextLine>& lines = text.lines;
  const std::vector<WorkItem>& work = text.work;
  for (std::size_t i = 0; i < work.size(); ++i) {
    const std::string translated = co_await jobs::translate_on_worker(registry_, work[i].text,
                                                                       path.parent_path());
    lines[work[i].line].text = spread_chunk_translation(translated, 1).front();
    Json progress = message_of("txt_folder_file_progress");
    progress["job_id"] = job_id;
    progress["file_path"] = file_path;
    progress["progress"] = static_cast<int>(static_cast<double>(i + 1) / work.size() * 100.0);
    co_await audience->send(progress);
  }
  const fs::path output = path.parent_path() / output_name(path.filename().string(), "_translated");
  co_await on_worker_to_end([&] { write_file_atomically(output, join_translated_lines(lines)); });
  Json complete = message_of("txt_folder_file_complete");
  complete["job_id"] = job_id;
  complete["file_path"] = file_path;
  complete["output_path"] = workspace_.relative(output);
  co_await audience->send(complete);
}

}  // namespace pw
