/*
 * Turns client messages into translation jobs for one text file or a folder of them. A message
 * goes from handle to a start method, which checks the path, cancels the job running under the
 * same key and spawns a task. The task loads the lines, sends the non-blank ones to the worker
 * pool, puts the results back by line index and writes a new file beside the source. Two maps hold
 * the running jobs, and a serial number lets a finishing job tell its own entry from that of a
 * successor.
 */
#include "documents/text_jobs.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "documents/text_lines.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// Cancelling a task shows up inside it as a Boost system_error with operation_aborted. The pointer
// form of dynamic_cast gives null for other exceptions, which then count as ordinary failures.
bool is_cancelled(const std::exception& e) {
  auto* system = dynamic_cast<const boost::system::system_error*>(&e);
  return system && system->code() == asio::error::operation_aborted;
}

Json message_of(const char* type) {
  Json message = Json::object();
  message["type"] = type;
  return message;
}

Json file_error(const Json& file_path, const std::string& error) {
  Json message = message_of("file_translation_error");
  message["file_path"] = file_path;
  message["error"] = error;
  return message;
}

// Also the reply to a refused folder request, with both counts 0. The id is taken as Json so that
// a refusal echoes what the client sent, even when it is not a string.
Json folder_complete(const Json& job_id, int succeeded, int failed) {
  Json message = message_of("txt_folder_complete");
  message["job_id"] = job_id;
  message["succeeded"] = succeeded;
  message["failed"] = failed;
  return message;
}

// Replies that may find the connection gone are dropped.
Awaitable<void> send_quietly(const ConnectionPtr& connection, const Json& message) {
  try {
    co_await connection->send(message);
  } catch (const ConnectionClosed&) {
  }
}

// A missing member and one of another type both come back as an empty string, so callers need only
// one test.
std::string text_member(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_txt_extension(const fs::path& path) {
  // Case is folded, so "A.TXT" is accepted for a single file.
  return casefold_utf8(path.extension().string()) == ".txt";
}

// A file's lines and the non-blank ones to translate.
struct TextFile {
  std::vector<TextLine> lines;
  std::vector<WorkItem> work;
};

// Each work item keeps the index of its line, which is how a translation finds its way back among
// the blank lines. A file with no work throws, so callers can count on at least one item; the text
// of the exception reaches the client as the error.
TextFile load_text_file(const fs::path& path) {
  TextFile text;
  text.lines = split_text_lines(decode_utf8_lossy(read_file(path)));
  text.work = non_blank_lines(text.lines);
  if (text.work.empty()) throw std::runtime_error("File is empty or contains only blank lines");
  return text;
}

}  // namespace

std::vector<fs::path> list_text_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code forms keep the walk from throwing. An error stops the loop through ec and is
  // reported after it, so a partial list is not returned as if it were whole.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                           ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Kept apart from ec: an entry whose status cannot be read is skipped and does not end the
    // walk.
    std::error_code type_ec;
    // Links are not followed: a link could carry a file from outside the workspace into it.
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    const std::string name = it->path().filename().string();
    // The comparison is exact, so "a.txt" is listed and "a.TXT" is not.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
      files.push_back(it->path());
  }
  if (ec) throw std::runtime_error("Could not list " + folder.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());  // path order compares component by component
  return files;
}

// The resolved root is computed from workspace_root_, so that member must stay declared before it
// in the class. If the root cannot be resolved, the path as given is used.
TextJobsDispatcher::TextJobsDispatcher(TranslatorRegistry& registry, fs::path workspace_root,
                                       fs::path files_dir)
    : registry_(registry),
      workspace_root_(std::move(workspace_root)),
      files_dir_(std::move(files_dir)),
      // Paths of jobs are resolved, so reported paths are taken relative to the resolved root.
      resolved_workspace_root_(resolve_path(workspace_root_).value_or(workspace_root_)) {}

std::string TextJobsDispatcher::relative(const fs::path& path) const {
  return relative_to(resolved_workspace_root_, path);
}

// Returns false only for a type it does not know. Cancelling a job that is not running does
// nothing and still counts as handled. A cancel leaves the map entry in place: the job removes it
// when it ends and sends the closing message itself.
Awaitable<bool> TextJobsDispatcher::handle(const std::string& type, const ConnectionPtr& connection,
                                           const Json& message) {
  if (type == "translate_file") {
    co_await start_file(connection, message);
  } else if (type == "cancel_file_translation") {
    if (auto it = active_file_translations_.find(connection->id());
        it != active_file_translations_.end())
      it->second.task.cancel();
  } else if (type == "translate_txt_folder") {
    co_await start_folder(connection, message);
  } else if (type == "cancel_txt_folder") {
    if (auto it = active_folder_translations_.find(text_member(message, "job_id"));
        it != active_folder_translations_.end())
      it->second.task.cancel();
  } else {
    co_return false;
  }
  co_return true;
}

Awaitable<void> TextJobsDispatcher::on_disconnect(const ConnectionPtr& connection) {
  // Folder batches are not tied to a connection and run on.
  if (auto it = active_file_translations_.find(connection->id());
      it != active_file_translations_.end()) {
    // The job still runs to its cancelled end. It then finds no entry to remove, and its last
    // message is dropped if the connection has closed.
    it->second.task.cancel();
    active_file_translations_.erase(it);
  }
  co_return;
}

// The text is taken by value and moved into the closure, which lives in this coroutine's frame
// until the worker is done. The loop stays free for other tasks while the registry translates.
Awaitable<std::string> TextJobsDispatcher::translate_on_worker(std::string text) {
  auto work = [this, text = std::move(text)] { return registry_.translate(text); };
  co_return co_await on_worker(work);
}

Awaitable<void> TextJobsDispatcher::start_file(const ConnectionPtr& connection,
                                               const Json& message) {
  // A file_path that is not a string is treated like a missing one.
  const Json file_path = message.contains("file_path") ? message["file_path"] : Json("");
  const std::string client_path = file_path.is_string() ? file_path.get<std::string>() : "";
  std::string refusal;
  std::optional<fs::path> path;
  if (client_path.empty()) {
    co_await send_quietly(connection, file_error("", "No file_path provided"));
    co_return;
  }
  path = resolve_workspace_path(workspace_root_, files_dir_, client_path);
  std::error_code ec;
  if (!path)
    refusal = "Invalid file path";
  else if (!fs::exists(*path, ec))
    refusal = "File not found";
  else if (!has_txt_extension(*path))
    refusal = "Only .txt files are supported";
  // The checks above run from path to existence to extension, and the first that fails gives the
  // message. The path is dereferenced only after it is known to be set.
  if (!refusal.empty()) {
    co_await send_quietly(connection, file_error(file_path, refusal));
    co_return;
  }
  if (auto it = active_file_translations_.find(connection->id());
      it != active_file_translations_.end())
    it->second.task.cancel();
  const long long chunk_size = read_chunk_size(message);
  // The cancelled job may still be winding down when the new one takes over its map slot, so each
  // job needs a number of its own.
  const std::uint64_t serial = next_serial_++;
  // Captures are copies, and translate_file takes its arguments by value, because the job outlives
  // this call and the references passed to it.
  Task task = spawn(connection->executor(), [=, this]() {
    return translate_file(connection, client_path, *path, chunk_size, serial);
  });
  active_file_translations_[connection->id()] = Running{serial, std::move(task)};
}

Awaitable<void> TextJobsDispatcher::translate_file(ConnectionPtr connection, std::string file_path,
                                                   fs::path path, long long chunk_size,
                                                   std::uint64_t serial) {
  Json outcome;
  bool cancelled = false;
  try {
    TextFile text = load_text_file(path);
    std::vector<TextLine>& lines = text.lines;
    const std::vector<WorkItem>& work = text.work;
    // Zero or less puts the whole file in one chunk, and a larger size is capped at the number of
    // items. With 5 items and a chunk size of 2 the ranges are 0-2, 2-4 and 4-5, the end not
    // included.
    const std::size_t chunk =
        chunk_size <= 0 ? work.size()
                        : static_cast<std::size_t>(std::min<long long>(chunk_size, work.size()));
    for (std::size_t start = 0; start < work.size(); start += chunk) {
      const std::size_t end = std::min(start + chunk, work.size());
      std::string joined;
      for (std::size_t i = start; i < end; ++i) {
        // Items are joined with LF so that the result can be split back into one part per item. An
        // item holds no line break itself, as the file was split at them.
        if (i > start) joined += '\n';
        joined += work[i].text;
      }
      const std::string translated = co_await translate_on_worker(std::move(joined));
      std::vector<std::string> parts = spread_chunk_translation(translated, end - start);
      // Only lines with a work item are overwritten; blank lines keep their text.
      for (std::size_t i = start; i < end; ++i)
        lines[work[i].line].text = std::move(parts[i - start]);

      Json progress = message_of("file_translation_progress");
      progress["file_path"] = file_path;
      progress["current"] = end;
      progress["total"] = work.size();
      // The last item of the chunk is shown, to pair with the last line of its translation.
      progress["current_text"] = work[end - 1].text;
      progress["translated_text"] = last_translated_part(translated);
      co_await send_quietly(connection, progress);
    }
    const fs::path output =
        path.parent_path() / output_name(path.filename().string(), "_translation");
    // Reached only after the last chunk, so a cancelled or failed job writes no output.
    write_file_atomically(output, join_translated_lines(lines));
    outcome = message_of("file_translation_complete");
    outcome["file_path"] = file_path;
    outcome["output_path"] = relative(output);
  } catch (const std::exception& e) {
    if (is_cancelled(e)) {
      cancelled = true;
    } else {
      outcome = file_error(file_path, e.what());
    }
  }
  // C++ does not allow co_await in a catch handler, so the handler only notes the cancellation.
  // The state must be reset before the reply, or the next co_await would throw operation_aborted
  // again.
  if (cancelled) {
    co_await asio::this_coro::reset_cancellation_state();
    outcome = file_error(file_path, "Translation cancelled");
  }
  // If job 7 was replaced by job 8, the entry now holds serial 8 and must stay, or job 8 could no
  // longer be cancelled. The entry goes before the send, which may suspend, so that messages
  // handled meanwhile do not find a finished job.
  if (auto it = active_file_translations_.find(connection->id());
      it != active_file_translations_.end() && it->second.serial == serial)
    active_file_translations_.erase(it);
  co_await send_quietly(connection, outcome);
}

Awaitable<void> TextJobsDispatcher::start_folder(const ConnectionPtr& connection,
                                                 const Json& message) {
  const Json job_id = message.contains("job_id") ? message["job_id"] : Json("");
  const std::string id = job_id.is_string() ? job_id.get<std::string>() : "";
  const std::string folder_path = text_member(message, "folder_path");
  std::optional<fs::path> folder;
  std::error_code ec;
  if (!id.empty() && !folder_path.empty())
    folder = resolve_workspace_path(workspace_root_, files_dir_, folder_path);
  // An empty id or folder path leaves the folder unset and is refused here too. The error_code
  // form of is_directory gives false instead of throwing. A refusal is a completion with no
  // started message before it.
  if (!folder || !fs::is_directory(*folder, ec)) {
    co_await send_quietly(connection, folder_complete(job_id, 0, 0));
    co_return;
  }
  // Job ids share one map across connections, so a request that reuses an id replaces the running
  // batch whoever started it.
  if (auto it = active_folder_translations_.find(id); it != active_folder_translations_.end())
    it->second.task.cancel();
  const std::uint64_t serial = next_serial_++;
  Task task = spawn(connection->executor(), [=, this, folder = *folder]() {
    return translate_folder(connection, id, folder, serial);
  });
  spdlog::debug("Scheduled txt folder translation task {}", id);
  active_folder_translations_[id] = Running{serial, std::move(task)};
}

Awaitable<void> TextJobsDispatcher::translate_folder(ConnectionPtr connection, std::string job_id,
                                                     fs::path folder, std::uint64_t serial) {
  int succeeded = 0;
  int failed = 0;
  bool cancelled = false;
  try {
    // The list is fixed before the first output is written, so this batch does not pick up its own
    // results.
    const std::vector<fs::path> files = list_text_files(folder);
    Json started = message_of("txt_folder_started");
    started["job_id"] = job_id;
    started["total"] = files.size();
    started["files"] = Json::array();
    for (const auto& file : files) started["files"].push_back(relative(file));
    co_await connection->send(started);
    for (std::size_t index = 0; index < files.size(); ++index) {
      Json file_started = message_of("txt_folder_file_started");
      file_started["job_id"] = job_id;
      file_started["file_path"] = relative(files[index]);
      file_started["index"] = index;
      file_started["total"] = files.size();
      co_await connection->send(file_started);
      // Files run one after another. A file that fails is counted and the batch goes on; a
      // cancellation is thrown through this call and ends the batch.
      if (co_await translate_folder_file(connection, job_id, files[index])) {
        ++succeeded;
      } else {
        ++failed;
      }
    }
  } catch (const std::exception& e) {
    if (is_cancelled(e)) {
      cancelled = true;
    } else {
      spdlog::error("Unexpected error in txt folder job {}: {}", job_id, e.what());
    }
    // A batch that is stopped reports 0 and 0, even if some files were done. Their outputs stay on
    // disk.
    succeeded = failed = 0;
  }
  if (cancelled) {
    co_await asio::this_coro::reset_cancellation_state();
    spdlog::info("txt folder job {} cancelled", job_id);
  }
  // As with single files, a batch replaced under the same id must not remove its successor's
  // entry.
  if (auto it = active_folder_translations_.find(job_id);
      it != active_folder_translations_.end() && it->second.serial == serial)
    active_folder_translations_.erase(it);
  co_await send_quietly(connection, folder_complete(job_id, succeeded, failed));
}

Awaitable<bool> TextJobsDispatcher::translate_folder_file(const ConnectionPtr& connection,
                                                          const std::string& job_id,
                                                          const fs::path& path) {
  const std::string file_path = relative(path);
  std::string failure;
  try {
    TextFile text = load_text_file(path);
    std::vector<TextLine>& lines = text.lines;
    const std::vector<WorkItem>& work = text.work;
    for (std::size_t i = 0; i < work.size(); ++i) {
      // Each non-blank line is a call of its own here, with no chunks, so progress moves line by
      // line.
      const std::string translated = co_await translate_on_worker(work[i].text);
      // With one entry, only the first line of the result is kept: "A\nB" gives "A".
      lines[work[i].line].text = spread_chunk_translation(translated, 1).front();
      Json progress = message_of("txt_folder_file_progress");
      progress["job_id"] = job_id;
      progress["file_path"] = file_path;
      // Whole percent, rounded down: the first of 3 lines gives 33, the second 66 and the last
      // 100.
      progress["progress"] = static_cast<int>(static_cast<double>(i + 1) / work.size() * 100.0);
      co_await connection->send(progress);
    }
    const fs::path output =
        path.parent_path() / output_name(path.filename().string(), "_translated");
    write_file_atomically(output, join_translated_lines(lines));
    Json complete = message_of("txt_folder_file_complete");
    complete["job_id"] = job_id;
    complete["file_path"] = file_path;
    complete["output_path"] = relative(output);
    co_await connection->send(complete);
    co_return true;
  } catch (const std::exception& e) {
    // Must come before the failure is recorded, or a cancel would count as one failed file and the
    // batch would carry on.
    if (is_cancelled(e)) throw;
    failure = e.what();
  }
  // Reporting waits until the handler is left, as co_await is not allowed inside it.
  spdlog::error("Error translating {} in txt folder job {}: {}", file_path, job_id, failure);
  Json error = message_of("txt_folder_file_error");
  error["job_id"] = job_id;
  error["file_path"] = file_path;
  error["error"] = failure;
  co_await send_quietly(connection, error);
  co_return false;
}

}  // namespace pw
