#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/replies.hpp"
#include "handlers/requests.hpp"
#include "server/connection.hpp"
#include "translators/translator_registry.hpp"

// Small pieces shared by the document jobs (text files, EPUB books).
namespace pw::jobs {

// The workspace as jobs see it: client paths in, reported paths out.
class Workspace {
 public:
  Workspace(std::filesystem::path root, std::filesystem::path files_dir);
  // The resolved path of a client path when it lies in the files folder.
  std::optional<std::filesystem::path> resolve(std::string_view client_path) const;
  // A resolved path relative to the root, with '/' separators.
  std::string relative(const std::filesystem::path& path) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path files_dir_;
  std::filesystem::path resolved_root_;
};

// The file a single-file request names, or why the request is refused.
struct RequestedFile {
  Json file_path;                             // as sent ("" when missing), for the replies
  std::string client_path;                    // as text
  std::optional<std::filesystem::path> path;  // resolved; set when there is no refusal
  std::string refusal;                        // the reply's error text, empty when accepted
  ErrorCode code = ErrorCode::bad_request;    // the refusal's code
};

// Checks, in this order: a file_path is given, lies in the files folder,
// exists, and has `extension` (".txt"; letter case does not matter).
RequestedFile check_requested_file(const Workspace& workspace, const FileRequest& request,
                                   std::string_view extension);

// True when `error` is the cancellation of the awaiting task.
bool is_cancelled(const std::exception& error);

// Sends a reply; one that finds the connection gone is dropped.
Awaitable<void> send_quietly(const ConnectionPtr& connection, const Json& message);

// The registry's translation of texts that belong together (a chunk of a
// document, with the chunk before it as context), on its engine thread.
Awaitable<SegmentsResult> translate_segments_on_worker(TranslatorRegistry& registry,
                                                       SegmentsRequest request);

// Every regular file under `folder` at any depth whose name ends in `suffix`
// (symbolic links are not followed), sorted by path component by component.
std::vector<std::filesystem::path> list_files_with_suffix(const std::filesystem::path& folder,
                                                          std::string_view suffix);

// The translated pieces, separated by one empty line.
std::string join_paragraphs(const std::vector<std::string>& pieces);
// The pieces of a join_paragraphs text (exact for pieces holding no empty line).
std::vector<std::string> split_paragraphs(std::string_view text);

}  // namespace pw::jobs
