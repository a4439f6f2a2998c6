/*
 * Sends PUT requests to a running server and checks both the status and what is left on disk. The
 * fixture prepares a workspace with one file and a link leading outside, then starts the server
 * before each test. One test goes through creating, replacing and the refusals; the other breaks
 * an upload halfway and announces one that is too large. Folder listings include temporary files,
 * so leftovers are noticed.
 */
#include "server/http_upload.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <fstream>

#include "core/files.hpp"
#include "server/http_server.hpp"
#include "support/http_test_client.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using test::http_request;
using test::write_file;

// put() sends this unless told otherwise. Its port is not the server's own, so a local page on
// another port may upload.
const std::string kOrigin = "Origin: http://localhost:8766";

class HttpUploadTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(files() / "book" / "old.txt", "old");
    fs::create_directories(dir.path() / "outside");
    fs::create_symlink(dir.path() / "outside", files() / "out");
    ASSERT_TRUE(http.start());
  }

  fs::path files() const { return dir.path() / "files"; }
  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(http.port()) + target;
  }
  // A given header list replaces the default one, so an empty list sends no Origin at all.
  test::HttpReply put(const std::string& target, const std::string& body,
                      std::vector<std::string> headers = {kOrigin}) {
    return http_request("PUT", url(target), headers, &body);
  }
  // Names in a folder, temporary files included.
  static std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
      found.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no fixed order, so they are sorted before comparing.
    std::sort(found.begin(), found.end());
    return found;
  }

  test::TempDir dir;
  // The initializer reads dir, so dir must stay declared above it.
  HttpServer http{HttpServerConfig{.host = "127.0.0.1",
                                   .port = 0,
                                   .files_dir = dir.path() / "files",
                                   .frontend_dir = dir.path() / "frontend"}};
};

TEST_F(HttpUploadTest, CreatesReplacesAndRefuses) {
  // Neither new nor deeper exists, so the upload has to create both, and %20 must be decoded in
  // the stored name.
  auto reply = put("/files/new/deeper/page%201.png", "png bytes");
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(read_file(files() / "new" / "deeper" / "page 1.png"), "png bytes");
  EXPECT_EQ(reply.headers["access-control-allow-origin"], "http://localhost:8766");

  // An existing file is kept with a 409 unless X-Overwrite is sent; replacing it then gives 204
  // instead of 201.
  EXPECT_EQ(put("/files/book/old.txt", "new").status, 409);
  EXPECT_EQ(read_file(files() / "book" / "old.txt"), "old");
  EXPECT_EQ(put("/files/book/old.txt", "new", {kOrigin, "X-Overwrite: 1"}).status, 204);
  EXPECT_EQ(read_file(files() / "book" / "old.txt"), "new");

  struct Case {
    std::string target;
    std::vector<std::string> headers;
    long status;
  };
  // Each row breaks one rule and keeps the others, so the status shows which check answered: a.txt
  // would be accepted with a local origin, and book has no suffix, hence 415.
  const std::vector<Case> refused = {
      {"/files/a.txt", {}, 403},                                     // no Origin
      {"/files/a.txt", {"Origin: https://example.com"}, 403},        // a page elsewhere
      {"/files/a.txt", {"Origin: http://localhost.evil.com"}, 403},  // not our host
      {"/files/../secret.txt", {kOrigin}, 403},
      {"/files/out/x.txt", {kOrigin}, 403},  // a link leading out
      {"/files/tool.exe", {kOrigin}, 415},
      {"/files/book", {kOrigin}, 415},
      {"/files/", {kOrigin}, 400},
      {"/elsewhere.txt", {kOrigin}, 400},
  };
  for (const Case& c : refused) {
    const auto answer = put(c.target, "x", c.headers);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_FALSE(answer.body.empty()) << c.target;
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
  EXPECT_FALSE(fs::exists(dir.path() / "secret.txt"));
  // The folder new comes from the first upload above; any file a refused request left at the top
  // level would be listed too.
  EXPECT_EQ(names(files()), (std::vector<std::string>{"book", "new", "out"}));
}

// The connection is cut only after the temporary file is seen, and both waits are polling loops
// with a limit, so a failure ends the test instead of hanging it.
TEST_F(HttpUploadTest, ABrokenOrTooLargeUploadLeavesNothing) {
  {
    // The client promises 1000 bytes, sends 10 and goes away.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), http.port()});
    const std::string request =
        "PUT /files/book/cut.txt HTTP/1.1\r\nHost: x\r\n" + kOrigin +
        "\r\nContent-Length: 1000\r\n\r\n0123456789";
    boost::asio::write(socket, boost::asio::buffer(request));
    // The body has started arriving in a temporary file beside the target.
    for (int i = 0; i < 100 && names(files() / "book").size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Means old.txt plus the temporary file. The loop waits up to 100 times 20 ms, or 2 s. Without
    // this check the socket might close before anything was written, and the cleanup would go
    // untested.
    ASSERT_EQ(names(files() / "book").size(), 2u);
    socket.close();
  }
  // Only the header claims the size, one byte over the limit, and no such body is sent: the
  // refusal must come from the announced length.
  const auto too_large =
      http_request("PUT", url("/files/book/big.txt"),
                   {kOrigin, "Content-Length: " + std::to_string(MAX_UPLOAD_BYTES + 1)});
  EXPECT_EQ(too_large.status, 413);
  // The broken upload's temporary file is gone once the server has seen the close.
  for (int i = 0; i < 50 && names(files() / "book").size() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Also shows that the refused big.txt left no file.
  EXPECT_EQ(names(files() / "book"), (std::vector<std::string>{"old.txt"}));
}

}  // namespace
}  // namespace pw
