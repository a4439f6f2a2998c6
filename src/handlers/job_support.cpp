/*
 * Helps document jobs check the file a request names, translate on a worker thread, list files and
 * join or split text. Workspace turns client paths into resolved ones and resolved ones into paths
 * for replies; check_requested_file() builds on it and returns a refusal in its result instead of
 * throwing. The functions keep no state between calls.
 */
#include "handlers/job_support.hpp"

#include <algorithm>

#include "core/paths.hpp"
#include "core/text.hpp"

namespace pw::jobs {

namespace fs = std::filesystem;

// The later initialisers read root_ because the parameter has been moved from, so root_ must stay
// declared before resolved_root_. If the root cannot be resolved, it is used as given.
Workspace::Workspace(fs::path root, fs::path files_dir)
    : root_(std::move(root)),
      files_dir_(std::move(files_dir)),
      // Paths of jobs are resolved, so reported paths are taken relative to the resolved root.
      resolved_root_(resolve_path(root_).value_or(root_)) {}

std::optional<fs::path> Workspace::resolve(std::string_view client_path) const {
  return resolve_workspace_path(root_, files_dir_, client_path);
}

std::string Workspace::relative(const fs::path& path) const {
  return relative_to(resolved_root_, path);
}

RequestedFile check_requested_file(const Workspace& workspace, const FileRequest& request,
                                   std::string_view extension) {
  RequestedFile file;
  file.file_path = request.file_path;
  file.client_path = request.client_path;
  // This refusal keeps the default code, bad_request.
  if (file.client_path.empty()) {
    file.file_path = "";
    file.refusal = "No file_path provided";
    return file;
  }
  std::optional<fs::path> path = workspace.resolve(file.client_path);
  // With an error code, exists() returns false instead of throwing, so a path that cannot be
  // examined is also reported as not found.
  std::error_code ec;
  if (!path) {
    file.refusal = "Invalid file path";
    file.code = ErrorCode::path_outside;
  } else if (!fs::exists(*path, ec)) {
    file.refusal = "File not found";
    file.code = ErrorCode::not_found;
  } else if (casefold_utf8(path->extension().string()) != extension) {
    file.refusal = "Only " + std::string(extension) + " files are supported";
    file.code = ErrorCode::unsupported_type;
  } else {
    file.path = std::move(path);
  }
  return file;
}

bool is_cancelled(const std::exception& error) {
  auto* system = dynamic_cast<const boost::system::system_error*>(&error);
  return system && system->code() == asio::error::operation_aborted;
}

// Only ConnectionClosed is swallowed; other errors still reach the caller.
Awaitable<void> send_quietly(const ConnectionPtr& connection, const Json& message) {
  try {
    co_await connection->send(message);
  } catch (const ConnectionClosed&) {
  }
}

Awaitable<SegmentsResult> translate_segments_on_worker(TranslatorRegistry& registry,
                                                       SegmentsRequest request) {
  // The work owns the request, but holds the registry by reference, so the registry must outlive
  // the call. A CodedError keeps its own code, while other standard exceptions become
  // engine_failed with their text.
  auto work = [&registry, request = std::move(request)] {
    try {
      return registry.translate_segments(request);
    } catch (const CodedError&) {
      throw;
    } catch (const std::exception& e) {
      throw CodedError(ErrorCode::engine_failed, e.what());
    }
  };
  co_return co_await on_worker(work, registry.engine_pool());
}

std::vector<fs::path> list_files_with_suffix(const fs::path& folder, std::string_view suffix) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                           ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A separate error code, so an entry whose type cannot be read is skipped without ending the
    // whole walk.
    std::error_code type_ec;
    // Links are not followed: a link could carry a file from outside the workspace into it.
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    // The suffix is compared byte by byte, so letter case matters here: "A.TXT" does not match
    // ".txt".
    const std::string name = it->path().filename().string();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      files.push_back(it->path());
  }
  // An error during the walk ends the loop; throwing keeps a partial list from passing as
  // complete.
  if (ec) throw std::runtime_error("Could not list " + folder.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());  // path order compares component by component
  return files;
}

std::string join_paragraphs(const std::vector<std::string>& pieces) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += pieces[i];
  }
  return text;
}

// "a\n\nb" gives "a" and "b", and "a\n\n" gives "a" and an empty piece. An empty text gives no
// pieces at all.
std::vector<std::string> split_paragraphs(std::string_view text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find("\n\n", start);
    // When no separator is left, npos as the length takes the rest of the text.
    pieces.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return pieces;
}

}  // namespace pw::jobs
