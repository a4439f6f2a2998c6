/*
 * Turns a decoded request target into an answer: a file with its type, an error status with a text
 * body, or an already opened descriptor. The resolving routes pass the request's path through
 * resolve_within and answer 400 when it yields no path and 403 when the path lies outside the
 * folder, before they ask whether a plain file is there. The direct opening leaves that boundary
 * to the kernel instead, and its nullopt sends the caller on to route_http_get. Nothing is
 * remembered between calls, so an answer reflects the disk at that moment.
 */
#include "server/http_routes.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/paths.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// Doubles as the list of what /files/ may serve: an extension missing here is refused there, while
// the front end falls back to a generic type. Keys are lower case with their dot because the
// lookup compares exactly. The size must equal the number of entries: a larger one would add empty
// pairs, and an empty key matches a file without an extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> CONTENT_TYPES{{
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".webp", "image/webp"},
    {".txt", "text/plain; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".epub", "application/epub+zip"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".wav", "audio/wav"},
    {".vtt", "text/vtt"},
    {".srt", "text/plain; charset=utf-8"},
    {".ass", "text/plain; charset=utf-8"},
    {".ssa", "text/plain; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "application/javascript"},
    {".mjs", "application/javascript"},
    {".cjs", "application/javascript"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".gif", "image/gif"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".map", "application/json"},
    {".xml", "application/xml"},
}};

HttpRoute error(unsigned status, std::string_view body) {
  HttpRoute route;
  route.status = status;
  route.error_body = body;
  return route;
}

// Takes the last suffix only: "a.tar.GZ" gives ".gz". A name that is nothing but ".jpg" has no
// extension for std::filesystem and gives an empty string, which the table does not hold.
std::string lower_extension(const fs::path& path) {
  std::string extension = path.extension().string();
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of a UTF-8 name can be where char is signed.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// stat follows links, so a link to a regular file counts as one; the folder boundary must
// therefore be checked before this is asked. A failing stat, as for a missing file, answers false.
bool is_plain_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

HttpRoute serve(fs::path file, std::string_view content_type) {
  HttpRoute route;
  route.file = std::move(file);
  route.content_type = content_type;
  return route;
}

HttpRoute route_workspace_file(std::string_view rest, const fs::path& files_dir) {
  auto target = resolve_within(files_dir, rest, files_dir);
  if (!target.path) return error(400, "Bad Request");
  if (!target.inside) return error(403, "Forbidden");
  // The type is judged before the disk is, so an unlisted extension answers 400 whether or not the
  // file exists.
  auto type = content_type_for(lower_extension(*target.path));
  if (!type) return error(400, "Bad Request \u2013 unsupported file type");
  if (!is_plain_file(*target.path)) return error(404, "Not Found");
  return serve(std::move(*target.path), *type);
}

HttpRoute route_frontend(std::string_view target, const fs::path& frontend_dir) {
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable folder from throwing; it becomes a 503
  // instead.
  if (!fs::is_directory(frontend_dir, ec)) return error(503, FRONTEND_NOT_BUILT);
  target = target.substr(0, target.find('?'));
  target = target.substr(0, target.find('#'));
  // For a target of slashes alone the search gives npos, and the min turns that into the full
  // length. The target then ends up empty and becomes index.html; remove_prefix beyond the length
  // would be undefined.
  target.remove_prefix(std::min(target.find_first_not_of('/'), target.size()));
  if (target.empty()) target = "index.html";

  auto resolved = resolve_within(frontend_dir, target, frontend_dir);
  if (!resolved.path) return error(400, "Bad Request");
  if (!resolved.inside) return error(403, "Forbidden");
  fs::path file = std::move(*resolved.path);
  if (!is_plain_file(file)) {
    // A page exported as about.html is served for /about; other paths are
    // client-side routes of the single-page app.
    fs::path page = file;
    // Appends rather than replacing an extension, so "v1.2" is looked up as "v1.2.html".
    page += ".html";
    // The longer name is another entry on disk and may be a link of its own, so it is resolved and
    // checked against the front-end folder again.
    auto page_resolved = resolve_within(page.parent_path(), page.filename().string(), frontend_dir);
    if (page_resolved.inside && is_plain_file(*page_resolved.path)) {
      file = std::move(*page_resolved.path);
    } else {
      // Sent with status 200 under the requested address, so that the app can pick its own view
      // from it.
      file = frontend_dir / "index.html";
      if (!is_plain_file(file))
        return error(404, "index.html not found - has the frontend been built?");
    }
  }
  return serve(file, content_type_for(lower_extension(file)).value_or("application/octet-stream"));
}

}  // namespace

// The returned view points into the constant table, so it stays valid for the life of the program.
std::optional<std::string_view> content_type_for(std::string_view extension) {
  for (const auto& [known, type] : CONTENT_TYPES) {
    if (known == extension) return type;
  }
  return std::nullopt;
}

std::optional<OpenedFile> open_workspace_file_directly(std::string_view decoded_target,
                                                       const fs::path& files_dir) {
  constexpr std::string_view files_prefix = "/files/";
  if (!decoded_target.starts_with(files_prefix)) return std::nullopt;
  const std::string relative(decoded_target.substr(files_prefix.size()));
  // A NUL would end the path early at c_str(): "a", NUL, ".jpg" would be judged as .jpg but opened
  // as "a".
  if (relative.empty() || relative.find('\0') != std::string::npos) return std::nullopt;
  auto type = content_type_for(lower_extension(fs::path(relative)));
  if (!type) return std::nullopt;

  // The folder itself is opened each time, so a folder replaced meanwhile
  // is never served from its old place; a link in its place is refused.
  open_how folder_how{};
  // O_PATH yields a handle that serves only as the starting point of the next lookup, without
  // opening the folder for reading.
  folder_how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  folder_how.resolve = RESOLVE_NO_SYMLINKS;
  const int folder = static_cast<int>(
      ::syscall(SYS_openat2, AT_FDCWD, files_dir.c_str(), &folder_how, sizeof folder_how));
  // Also the way out on a kernel that lacks openat2.
  if (folder < 0) return std::nullopt;
  // Non-blocking, so that a FIFO given a served extension cannot hold the
  // loop; it is then refused below as not a plain file.
  open_how file_how{};
  file_how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // Beneath refuses absolute paths and any ".." that climbs above the folder; "sub/../a.jpg" stays
  // allowed.
  file_how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(
      ::syscall(SYS_openat2, folder, relative.c_str(), &file_how, sizeof file_how));
  ::close(folder);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // Asked of the open descriptor, so kind and size belong to the very file that will be sent, even
  // if its name is given to another meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return OpenedFile{fd, static_cast<std::uint64_t>(info.st_size), *type};
}

VolumePageRoute route_volume_page(std::string_view decoded_target, const fs::path& files_dir) {
  VolumePageRoute route;
  const auto fail = [&route](unsigned status, std::string body) {
    route.status = status;
    route.error_body = std::move(body);
    return route;
  };
  // The target must begin with the prefix; the caller checks this.
  std::string_view rest = decoded_target.substr(VOLUME_PAGES_PREFIX.size());
  // The last slash separates the index, since the volume's path may hold slashes too:
  // "sub/book.epub/12" splits into "sub/book.epub" and 12.
  const std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return fail(404, "Not Found");
  const std::string_view number = rest.substr(slash + 1);
  // Nine digits reach at most 999999999, which fits an unsigned long, so std::stoul below can
  // neither overflow nor meet an empty or non-numeric string and throw.
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string_view::npos)
    return fail(404, "Not Found");
  route.index = static_cast<std::size_t>(std::stoul(std::string(number)));
  auto target = resolve_within(files_dir, rest.substr(0, slash), files_dir);
  if (!target.path) return fail(400, "Bad Request");
  if (!target.inside) return fail(403, "Forbidden");
  if (!is_plain_file(*target.path)) return fail(404, "Not Found");
  route.volume = std::move(*target.path);
  return route;
}

std::string_view image_content_type(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with("\x89PNG")) return "image/png";
  // RIFF is a container that WAV uses as well, so the format name in bytes 8 to 11 decides. The
  // length test comes first because substr throws when it starts past the end.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return "image/webp";
  if (bytes.starts_with("BM")) return "image/bmp";
  if (bytes.starts_with("GIF8")) return "image/gif";
  return "application/octet-stream";
}

HttpRoute route_http_get(std::string_view decoded_target, const fs::path& files_dir,
                         const fs::path& frontend_dir) {
  constexpr std::string_view files_prefix = "/files/";
  // The prefix includes its closing slash, so "/files" alone goes to the front end.
  if (decoded_target.starts_with(files_prefix))
    return route_workspace_file(decoded_target.substr(files_prefix.size()), files_dir);
  return route_frontend(decoded_target, frontend_dir);
}

}  // namespace pw
