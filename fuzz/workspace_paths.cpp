// Client paths and HTTP request targets against a small real workspace that
// holds links leading out of it, into it and round in a loop. Whatever a
// check lets through must stay inside when the operating system follows it:
// resolving the answer again gives the same path, and that path lies inside.
// The HTTP server's quick open of workspace files must agree with its full
// routing.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "server/http_routes.hpp"
#include "server/http_upload.hpp"

namespace fs = std::filesystem;

namespace {

struct Workspace {
  fs::path root, files, frontend;
};

const Workspace& workspace() {
  static const Workspace made = [] {
    const fs::path root = pw::fuzz::scratch_dir() / "root";
    fs::create_directories(root / "files/a/b");
    fs::create_directories(root / "files/dir.png");
    fs::create_directories(root / "frontend/out/assets");
    fs::create_directories(root / "outside/inner");
    pw::fuzz::write_file(root / "files/a/b/c.txt", "c");
    pw::fuzz::write_file(root / "files/page.png", "p");
    pw::fuzz::write_file(root / "frontend/out/index.html", "i");
    pw::fuzz::write_file(root / "frontend/out/about.html", "a");
    pw::fuzz::write_file(root / "frontend/out/assets/app.js", "j");
    pw::fuzz::write_file(root / "outside/secret.txt", "s");
    pw::fuzz::write_file(root / "outside/inner/secret.png", "s");
    fs::create_directory_symlink("../outside", root / "files/out");
    fs::create_directory_symlink("/", root / "files/slash");
    fs::create_directory_symlink("a/b", root / "files/in");
    fs::create_symlink("../outside/secret.txt", root / "files/leak.txt");
    fs::create_symlink("loop2", root / "files/loop1");
    fs::create_symlink("loop1", root / "files/loop2");
    fs::create_symlink("../../outside", root / "frontend/out/up");
    return Workspace{fs::canonical(root), fs::canonical(root / "files"),
                     fs::canonical(root / "frontend/out")};
  }();
  return made;
}

// A path handed to a caller as safe: fully resolved and inside `dir`.
void check_settled(const fs::path& dir, const fs::path& path, const char* what) {
  const auto again = pw::resolve_path(path);
  pw::fuzz::check(again && *again == path, what, path.native());
  pw::fuzz::check(pw::is_within(dir, path), what, path.native());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Workspace& w = workspace();
  // First byte: the upload's overwrite flag; the rest: a path or a target.
  if (size < 1) return 0;
  const bool overwrite = data[0] & 1;
  const std::string raw(pw::fuzz::as_text(data + 1, size - 1));

  // Client paths of the WebSocket messages (relative to the workspace root).
  if (auto resolved = pw::resolve_workspace_path(w.root, w.root / "files", raw))
    check_settled(w.files, *resolved, "a client path resolves inside the workspace");

  // Request targets of the HTTP server, decoded as the server decodes them.
  const std::string target = pw::percent_decode(raw);
  const pw::HttpRoute route = pw::route_http_get(target, w.files, w.frontend);
  if (route.status == 200) {
    const fs::path& dir = target.starts_with("/files/") ? w.files : w.frontend;
    check_settled(dir, route.file, "a served file lies in its folder");
  }
  // The server's quick open answers only where the full routing would
  // serve the very same file, with the same type.
  if (auto opened = pw::open_workspace_file_directly(target, w.files)) {
    struct stat by_fd {}, by_route {};
    const bool same = route.status == 200 && route.content_type == opened->content_type &&
                      ::fstat(opened->fd, &by_fd) == 0 && ::stat(route.file.c_str(), &by_route) == 0 &&
                      by_fd.st_dev == by_route.st_dev && by_fd.st_ino == by_route.st_ino;
    ::close(opened->fd);
    pw::fuzz::check(same, "a quickly opened file is the one routing serves", target);
  }
  const pw::UploadPlan plan = pw::plan_upload(target, w.files, overwrite);
  if (plan.status == 0) {
    check_settled(w.files, plan.target.parent_path(), "an upload's folder lies inside");
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(plan.target, ec))) {
      const auto followed = pw::resolve_path(plan.target);
      pw::fuzz::check(followed && pw::is_within(w.files, *followed),
                      "an upload over a link stays inside", plan.target.native());
    }
  }
  return 0;
}
