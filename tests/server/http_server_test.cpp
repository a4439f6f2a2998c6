/*
 * Runs a real HttpServer on a loopback port and checks its answers over the network. The fixture
 * lays out a workspace, a front end and some traps, then starts the server at the first request.
 * Route tests put tables of targets and expected answers through one shared check, while the
 * others look at methods, origins, large bodies, dropped connections and a taken port. Volume
 * pages come from a callback in the fixture, which records the volumes it was asked for.
 */
#include "server/http_server.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include <sys/stat.h>

#include <random>

#include "support/http_test_client.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using test::http_request;
using test::write_file;

// One request target with the exact status, content type and body it must get.
struct RouteCase {
  const char* target;
  long status;
  const char* content_type;
  const char* body;
};

// Each test gets its own folders and server. The server is started lazily, so a test can add or
// remove files before its first request.
class HttpServerTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(files() / "input" / "4.jpg", "jpeg bytes");
    write_file(files() / "x y.png", "png bytes");
    write_file(files() / "notes.exe", "exe");
    write_file(files() / "a.txt", "text");
    write_file(files() / "script.csv", "page,block");
    // Lies beside the workspace, not in it; the tests try to reach it through "..", encoded dots
    // and a link.
    write_file(dir.path() / "secret.png", "secret");
    fs::create_symlink(dir.path() / "secret.png", files() / "link-out.png");
    // Links inside the workspace answer by what they lead to.
    fs::create_symlink(files() / "input" / "4.jpg", files() / "link-in.png");
    // The link's name has an accepted suffix but its target does not, so the answer must be 400.
    fs::create_symlink(files() / "notes.exe", files() / "exe-link.png");
    // A folder with an image's name passes the check on the suffix and must still give 404.
    fs::create_directories(files() / "folder.png");
    // Opening a pipe for reading normally waits for a writer, so a server that tried to serve this
    // one could hang instead of answering 404.
    ASSERT_EQ(::mkfifo((files() / "pipe.png").c_str(), 0600), 0);
    write_file(frontend() / "index.html", "index page");
    write_file(frontend() / "settings.html", "settings page");
    write_file(frontend() / "app.js", "console.log(1)");
    write_file(frontend() / "data.bin", "bin");
  }

  fs::path files() const { return dir.path() / "files"; }
  fs::path frontend() const { return dir.path() / "frontend" / "out"; }

  // Starts the server on the first call and returns the same one afterwards. Port 0 lets the
  // system pick a free port, so the real number has to be read from port(). The check is an EXPECT
  // because gtest's ASSERT macros cannot be used in a function that returns a value.
  HttpServer& server() {
    if (!http) {
      http = std::make_unique<HttpServer>(
          HttpServerConfig{.host = "127.0.0.1",
                           .port = 0,
                           .files_dir = files(),
                           .frontend_dir = frontend(),
                           .volume_page = [this](const fs::path& volume, std::size_t index) {
                             return volume_page(volume, index);
                           }});
      EXPECT_TRUE(http->start());
    }
    return *http;
  }

  test::HttpReply get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return http_request("GET", url(target), headers);
  }
  // Asking for the port starts the server if needed, so get() and direct http_request calls need
  // no setup of their own.
  std::string url(const std::string& target) {
    return "http://127.0.0.1:" + std::to_string(server().port()) + target;
  }

  // Takes the array by reference so that its length is deduced. The length and the two
  // access-control headers are checked on error answers too, not just on 200.
  template <std::size_t N>
  void expect_routes(const RouteCase (&cases)[N]) {
    for (const RouteCase& c : cases) {
      SCOPED_TRACE(c.target);
      auto reply = get(c.target);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(reply.headers["content-type"], c.content_type);
      EXPECT_EQ(reply.body, c.body);
      // Counted in bytes, not characters: the dash in the "unsupported file type" body takes three
      // bytes in UTF-8.
      EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size()));
      EXPECT_EQ(reply.headers["access-control-allow-methods"], "GET, PUT, OPTIONS");
      EXPECT_EQ(reply.headers["access-control-allow-headers"], "Content-Type, X-Overwrite");
    }
  }

  // A stand-in for the volume reader: two pages of every file, the second a PNG.
  std::optional<std::string> volume_page(const fs::path& volume, std::size_t index) {
    // The server calls this while the test's thread waits for a reply, so the list is shared
    // between threads.
    const std::lock_guard lock(asked_mutex);
    asked.push_back(volume.filename().string());
    // The callback returns bytes and no type. The space after the last escape matters: a hex digit
    // there would be read as part of it.
    if (index == 0) return std::string("\xFF\xD8\xFF page one");
    if (index == 1) return std::string("\x89PNG page two");
    // No value means there is no such page, which the server turns into a 404.
    return std::nullopt;
  }

  // Declared before the server, so it is destroyed after it and the folders outlast the server.
  test::TempDir dir;
  std::unique_ptr<HttpServer> http;
  std::mutex asked_mutex;
  std::vector<std::string> asked;
};

TEST_F(HttpServerTest, ServesVolumePagesByIndexUnderTheRulesOfFiles) {
  write_file(files() / "books" / "vol 1.cbz", "archive");
  // Tests the order of parsing: the query must be cut off before decoding. Otherwise why%3F.cbz/1
  // would become why?.cbz/1 and lose everything from the question mark on.
  write_file(files() / "books" / "why?.cbz", "archive");
  const RouteCase cases[] = {
      {"/pages/books/vol%201.cbz/0", 200, "image/jpeg", "\xFF\xD8\xFF page one"},
      {"/pages/books/vol%201.cbz/0?v=2", 200, "image/jpeg", "\xFF\xD8\xFF page one"},
      {"/pages/books/why%3F.cbz/1", 200, "image/png", "\x89PNG page two"},
      {"/pages/books/vol%201.cbz/1", 200, "image/png", "\x89PNG page two"},
      {"/pages/books/vol%201.cbz/2", 404, "text/plain", "Not Found"},  // past the last page
      {"/pages/books/vol%201.cbz/-1", 404, "text/plain", "Not Found"},
      {"/pages/books/vol%201.cbz/x", 404, "text/plain", "Not Found"},
      {"/pages/books/vol%201.cbz", 404, "text/plain", "Not Found"},
      {"/pages/books/none.cbz/0", 404, "text/plain", "Not Found"},
      {"/pages/../outside.cbz/0", 403, "text/plain", "Forbidden"},
      {"/pages/books/0", 404, "text/plain", "Not Found"},  // a folder is no volume
  };
  expect_routes(cases);
  // Only the volume itself was ever handed to the reader.
  const std::lock_guard lock(asked_mutex);
  // A folder or a missing file handed to the reader would show up here as "books" or "none.cbz",
  // even if the client still got its 404.
  for (const std::string& name : asked) EXPECT_TRUE(name == "vol 1.cbz" || name == "why?.cbz") << name;
}

// The table fixes which check wins. The type comes before existence, so missing.exe gives 400 and
// missing.png 404. A ".." is fine while the path stays inside, as in input/../x y.png. Links are
// typed by their target, so link-in.png is served as image/jpeg. Outside /files/, a name without a
// suffix tries its .html page, as /settings does, and unknown routes get the index page.
TEST_F(HttpServerTest, RoutesWorkspaceFilesAndTheFrontEnd) {
  const RouteCase cases[] = {
      {"/files/input/4.jpg", 200, "image/jpeg", "jpeg bytes"},
      {"/files/x%20y.png", 200, "image/png", "png bytes"},
      {"/files/a.txt", 200, "text/plain; charset=utf-8", "text"},
      {"/files/script.csv", 200, "text/csv; charset=utf-8", "page,block"},
      {"/files/../secret.png", 403, "text/plain", "Forbidden"},
      {"/files/input/%2e%2e/%2e%2e/secret.png", 403, "text/plain", "Forbidden"},
      {"/files/link-out.png", 403, "text/plain", "Forbidden"},
      {"/files/notes.exe", 400, "text/plain", "Bad Request \u2013 unsupported file type"},
      {"/files/missing.exe", 400, "text/plain", "Bad Request \u2013 unsupported file type"},
      {"/files/", 400, "text/plain", "Bad Request \u2013 unsupported file type"},
      {"/files/a.txt?v=2", 200, "text/plain; charset=utf-8", "text"},  // the query is no part of the name
      {"/files/missing.png", 404, "text/plain", "Not Found"},
      {"/files/input/../x%20y.png", 200, "image/png", "png bytes"},
      {"/files/link-in.png", 200, "image/jpeg", "jpeg bytes"},
      {"/files/exe-link.png", 400, "text/plain", "Bad Request \u2013 unsupported file type"},
      {"/files/folder.png", 404, "text/plain", "Not Found"},
      {"/files/pipe.png", 404, "text/plain", "Not Found"},
      {"/files/input", 400, "text/plain", "Bad Request \u2013 unsupported file type"},
      {"/files/a%00.png", 400, "text/plain", "Bad Request"},
      {"/", 200, "text/html; charset=utf-8", "index page"},
      {"/app.js", 200, "application/javascript", "console.log(1)"},
      {"/data.bin", 200, "application/octet-stream", "bin"},
      {"/settings?tab=2", 200, "text/html; charset=utf-8", "settings page"},
      {"/settings#top", 200, "text/html; charset=utf-8", "settings page"},
      {"/library/some/route", 200, "text/html; charset=utf-8", "index page"},
      {"/files", 200, "text/html; charset=utf-8", "index page"},
      {"/../secret.png", 403, "text/plain", "Forbidden"},
  };
  expect_routes(cases);
}

// Tells two states apart: a front-end folder without index.html gives 404, no folder at all gives
// 503. The folder is deleted while the server runs, so its presence has to be checked again after
// the start.
TEST_F(HttpServerTest, FrontEndFallbacksWhenPagesAreMissing) {
  fs::remove(frontend() / "index.html");
  auto reply = get("/anything");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "index.html not found - has the frontend been built?");

  fs::remove_all(frontend());
  reply = get("/");
  EXPECT_EQ(reply.status, 503);
  EXPECT_NE(reply.body.find("not been built"), std::string::npos);
  EXPECT_EQ(get("/files/a.txt").status, 200);  // workspace files do not need a front end
}

TEST_F(HttpServerTest, AnswersOptionsAndRefusesOtherMethods) {
  auto options = http_request("OPTIONS", url("/files/a.txt"));
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.body, "");
  EXPECT_EQ(options.headers["access-control-allow-methods"], "GET, PUT, OPTIONS");

  // HEAD is refused like the others, although GET works on the same file. The refusal still lists
  // the allowed methods.
  for (const char* method : {"POST", "DELETE", "HEAD"}) {
    SCOPED_TRACE(method);
    auto reply = http_request(method, url("/files/a.txt"));
    EXPECT_EQ(reply.status, 501);
    EXPECT_EQ(reply.headers["access-control-allow-methods"], "GET, PUT, OPTIONS");
  }
}

TEST_F(HttpServerTest, AllowsOnlyLocalHttpOrigins) {
  auto local = get("/files/a.txt", {"Origin: http://localhost:3000"});
  EXPECT_EQ(local.headers["access-control-allow-origin"], "http://localhost:3000");
  // The answer differs by origin, so Vary tells caches not to reuse it for another one.
  EXPECT_EQ(local.headers["vary"], "Origin");

  // Error answers need the header too, or the page's script could not read the status.
  auto loopback_error = get("/files/missing.png", {"Origin: http://127.0.0.1:8766"});
  EXPECT_EQ(loopback_error.headers["access-control-allow-origin"], "http://127.0.0.1:8766");

  for (const char* origin : {"Origin: http://evil.example", "Origin: https://localhost"}) {
    auto foreign = get("/files/a.txt", {origin});
    // Counting tells a missing header from an empty one, which indexing the map would not.
    EXPECT_EQ(foreign.headers.count("access-control-allow-origin"), 0u) << origin;
  }
  EXPECT_EQ(get("/files/a.txt").headers.count("access-control-allow-origin"), 0u);
}

TEST_F(HttpServerTest, StreamsALargeFileWhole) {
  // The 7 extra bytes make the length an odd number, so the last piece of the body is a short one.
  std::string content(24 * 1024 * 1024 + 7, '\0');
  // The fixed seed gives the same content on each run, and random bytes show up chunks that are
  // lost, repeated or swapped.
  std::mt19937 random(42);
  for (auto& byte : content) byte = static_cast<char>(random());
  write_file(files() / "big.mp4", content);
  auto reply = get("/files/big.mp4");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-length"], std::to_string(content.size()));
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(reply.body == content);
}

TEST_F(HttpServerTest, AClientLeavingMidBodyEndsThatResponseQuietly) {
  // Large enough that the server should still be sending when the client leaves after 4096 bytes.
  write_file(files() / "big.mp4", std::string(32 * 1024 * 1024, 'x'));
  testing::internal::CaptureStdout();
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server().port()});
    // The temporary string lives until the end of this statement, and the blocking write has
    // finished with it by then.
    boost::asio::write(socket,
                       boost::asio::buffer(std::string("GET /files/big.mp4 HTTP/1.0\r\n\r\n")));
    char some[4096];
    // Returns once the buffer is full, so the response is known to have begun before the socket
    // closes.
    boost::asio::read(socket, boost::asio::buffer(some));
  }  // closed with most of the body unsent
  // A new request must still be answered after the broken one.
  EXPECT_EQ(get("/files/a.txt").body, "text");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find("could not read"), std::string::npos) << log;
}

TEST_F(HttpServerTest, ABusyPortIsReportedAndLeavesTheServerOff) {
  // Evaluating server().port() starts the first server, so the port is already taken when the
  // second one tries it.
  HttpServer second(HttpServerConfig{.host = "127.0.0.1",
                                     .port = server().port(),
                                     .files_dir = files(),
                                     .frontend_dir = frontend()});
  // Captured just to keep the expected error message out of the test output; the text is not
  // checked.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(second.start());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(get("/files/a.txt").status, 200);
}

}  // namespace
}  // namespace pw
