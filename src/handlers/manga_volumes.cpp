/*
 * Turns a workspace path into a volume file or a refusal, and lists the pages of such a volume.
 * list_pages() resolves the path, opens the file through the library on a worker and sends one
 * reply, either volume_pages or volume_error.
 */
#include "handlers/manga_volumes.hpp"

#include "core/paths.hpp"
#include "core/replies.hpp"
#include "manga/folder_images.hpp"

namespace pw {

namespace fs = std::filesystem;

// Fills in either the file or the refusal, not both; callers test the refusal before they use the
// file. Containment is tested before existence, so a path outside the workspace gets the same
// answer whether or not something is there.
VolumeTarget resolve_volume(const MangaModule& module, const std::string& path) {
  VolumeTarget target;
  if (path.empty()) {
    target.refusal = {"No path provided", ErrorCode::bad_request};
    return target;
  }
  const ContainedPath resolved =
      resolve_within(module.workspace_root(), path, module.resolved_files());
  std::error_code ec;
  if (!resolved.path || !resolved.inside)
    target.refusal = {"Invalid file path", ErrorCode::path_outside};
  else if (!fs::is_regular_file(*resolved.path, ec))
    target.refusal = {"File not found", ErrorCode::not_found};
  else if (!has_extension_in(*resolved.path, VOLUME_EXTENSIONS))
    target.refusal = {"Not a volume: comic archives (CBZ, CB7, CBT, CBR), PDFs and comic EPUBs are",
                      ErrorCode::unsupported_type};
  else
    target.file = *resolved.path;
  return target;
}

Awaitable<void> MangaVolumes::list_pages(const ConnectionPtr& connection,
                                         VolumePathRequest request) {
  const VolumeTarget target = resolve_volume(module_, request.path);
  Json reply;
  if (target.refusal.empty()) {
    try {
      // The closure gets its own copies of the library pointer and the path, so the worker does
      // not reach into this object.
      const std::shared_ptr<VolumeLibrary> library = library_;
      const fs::path file = target.file;
      // Listing reads every page's header (and a PDF's images): off the loop.
      auto open = [library, file] { return library->open(file); };
      const std::shared_ptr<const VolumeReader> volume = co_await on_worker_to_end(open);
      reply = message_of("volume_pages");
      reply["path"] = request.path;
      reply["format"] = volume->format();
      reply["pages"] = Json::array();
      for (const VolumePage& page : volume->pages())
        reply["pages"].push_back(Json{{"index", page.index},
                                      {"name", page.name},
                                      {"width", page.width},
                                      {"height", page.height}});
    } catch (const std::exception& e) {
      reply = message_of("volume_error");
      reply["path"] = request.path;
      reply["request"] = "list_volume_pages";
      set_error(reply, e, ErrorCode::internal);
    }
  } else {
    reply = message_of("volume_error");
    reply["path"] = request.path;
    reply["request"] = "list_volume_pages";
    set_error(reply, target.refusal.text, target.refusal.code);
  }
  // Sent after the try because a coroutine cannot await inside a catch handler; each branch above
  // only builds the reply.
  co_await MangaModule::send(connection, reply);
}

}  // namespace pw
