/*
 * Answers requests about the translation memory and the glossaries of workspace folders. Each
 * handler refuses a malformed request where the request can carry a refusal, does the database or
 * file work on a worker, and sends one reply from the loop. Memory work holds its own copies, as
 * it may outlive a cancelled await, while glossary work borrows the request and is awaited to its
 * end. Glossary requests first pass through locate(), which turns the client's path into an
 * existing folder or a reason to refuse.
 */
#include "handlers/translation_aids.hpp"

#include <spdlog/spdlog.h>

#include "core/paths.hpp"
#include "core/replies.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// Keeps the glossary's order; an empty glossary gives an empty array, not null.
Json entries_json(const Glossary& entries) {
  Json list = Json::array();
  for (const GlossaryEntry& entry : entries) {
    Json item = Json::object();
    item["source"] = entry.source;
    item["target"] = entry.target;
    item["note"] = entry.note;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace

TranslationAidsDispatcher::TranslationAidsDispatcher(std::shared_ptr<TranslationMemory> memory,
                                                     std::shared_ptr<GlossaryStore> glossaries,
                                                     fs::path workspace_root)
    : memory_(std::move(memory)),
      glossaries_(std::move(glossaries)),
      workspace_root_(std::move(workspace_root)) {}

Awaitable<void> TranslationAidsDispatcher::set_translation_memory(
    const ConnectionPtr& connection, SetTranslationMemoryRequest request) {
  if (!request.refusal.empty()) {
    co_await connection->send(error_message(request.refusal, ErrorCode::bad_request));
    co_return;
  }
  // Holds the shared pointer and a copy of the flag rather than `this`, so the memory stays alive
  // even if the connection's request is cancelled while this runs.
  auto work = [memory = memory_, enabled = request.enabled] {
    try {
      memory->set_enabled(enabled);
    } catch (const std::exception& e) {
      // Applies for this run all the same.
      spdlog::error("Could not save the translation memory setting: {}", e.what());
    }
    // Read back from the memory, so the reply shows the setting in force, not the one asked for. A
    // failed save is logged but not reported to the client.
    return memory->enabled();
  };
  const bool enabled = co_await on_worker(work);
  Json reply = message_of("translation_memory_setting");
  reply["enabled"] = enabled;
  co_await connection->send(reply);
}

Awaitable<void> TranslationAidsDispatcher::get_translation_memory_stats(
    const ConnectionPtr& connection) {
  auto work = [memory = memory_] { return memory->stats(); };
  const MemoryStats stats = co_await on_worker(work);
  Json reply = message_of("translation_memory_stats");
  reply["enabled"] = stats.enabled;
  reply["entries"] = stats.entries;
  reply["hits"] = stats.hits;
  reply["misses"] = stats.misses;
  reply["file_size"] = stats.file_size;
  co_await connection->send(reply);
}

Awaitable<void> TranslationAidsDispatcher::clear_translation_memory(
    const ConnectionPtr& connection, ClearTranslationMemoryRequest request) {
  if (!request.refusal.empty()) {
    co_await connection->send(error_message(request.refusal, ErrorCode::bad_request));
    co_return;
  }
  // The engine name is copied for the same reason as the memory pointer: the work may outlast this
  // coroutine.
  auto work = [memory = memory_, engine = request.engine] { return memory->clear(engine); };
  const std::int64_t removed = co_await on_worker(work);
  Json reply = message_of("translation_memory_cleared");
  reply["removed"] = removed;
  co_await connection->send(reply);
}

// Tests run from cheap to costly: the request's own refusal, then whether the path stays in the
// workspace, then whether the folder exists. It touches the disk, so its callers run it inside
// their worker call. On success the refusal is empty; otherwise the path is.
TranslationAidsDispatcher::Folder TranslationAidsDispatcher::locate(
    const PathRequest& request) const {
  if (!request.refusal.empty()) return {{}, {request.refusal, ErrorCode::bad_request}};
  std::optional<fs::path> folder =
      resolve_workspace_path(workspace_root_, glossaries_->files_dir(), request.client_path);
  if (!folder)
    return {{}, {"Invalid folder_path: outside the workspace folder", ErrorCode::path_outside}};
  std::error_code ec;
  // With the error code overload, a folder that cannot be examined is answered as not found
  // instead of throwing.
  if (!fs::is_directory(*folder, ec)) return {{}, {"Folder not found", ErrorCode::not_found}};
  return {*folder, {}};
}

Awaitable<void> TranslationAidsDispatcher::get_glossary(const ConnectionPtr& connection,
                                                        PathRequest request) {
  // Capturing the request by reference depends on on_worker_to_end below, which keeps this
  // coroutine waiting until the work has finished.
  auto work = [this, &request]() -> std::pair<Glossary, Refusal> {
    const Folder folder = locate(request);
    if (!folder.refusal.empty()) return {{}, folder.refusal};
    return {glossaries_->read(folder.path), {}};
  };
  const auto [entries, refusal] = co_await on_worker_to_end(work);
  Json reply = message_of("glossary");
  reply["folder_path"] = request.path;
  // Present on a refusal too, as an empty array, so the client finds the same members either way.
  reply["entries"] = entries_json(entries);
  if (!refusal.empty()) set_error(reply, refusal);
  co_await connection->send(reply);
}

Awaitable<void> TranslationAidsDispatcher::set_glossary(const ConnectionPtr& connection,
                                                        SetGlossaryRequest request) {
  auto work = [this, &request]() -> Refusal {
    const Folder folder = locate(request);
    if (!folder.refusal.empty()) return folder.refusal;
    try {
      glossaries_->write(folder.path, request.entries);
      spdlog::info("Glossary saved in {} ({} entries)", folder.path.string(),
                   request.entries.size());
      return Refusal{};
    } catch (const std::exception& e) {
      // A failed write becomes a refusal value, so it travels back the same way as a refused
      // folder and the reply is built in one place. Errors without a code of their own count as
      // internal.
      return Refusal{e.what(), code_of(e, ErrorCode::internal)};
    }
  };
  const Refusal error = co_await on_worker_to_end(work);
  Json reply = message_of("glossary_saved");
  reply["folder_path"] = request.path;
  reply["success"] = error.empty();
  if (error.empty())
    reply["error"] = nullptr;
  else
    set_error(reply, error);
  co_await connection->send(reply);
}

}  // namespace pw
