/*
 * Changes real files under a served folder and checks what a connected client is told. An
 * announced change arrives as a file_change message followed by a fresh file_tree, and
 * expect_change reads the two as a pair. Where nothing should be sent, a test listens for 300 ms
 * and expects silence. The tests share one client per fixture and read its messages in sequence,
 * so a message left unread is met by the next read.
 */
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using test::ServerHarness;
using test::WsTestClient;
using namespace std::chrono_literals;

class WatcherTest : public testing::Test {
 protected:
  // Takes the tree sent on connecting, so that a tree read later belongs to a change or a refresh.
  void SetUp() override { client.receive_type("file_tree"); }

  // Skips messages until the expected `file_change`, then returns the tree
  // that follows it.
  Json expect_change(const std::string& event, const std::string& path,
                     const std::string& dest_path = "") {
    for (;;) {
      Json message = client.receive_type("file_change");
      // One write may cause several events, so changes that do not match are passed over, not
      // treated as failures.
      if (message["event"] == event && message["path"] == path) {
        if (!dest_path.empty()) {
          EXPECT_EQ(message["dest_path"], dest_path);
        }
        return client.receive_type("file_tree")["data"];
      }
    }
  }

  ServerHarness server;
  // Declared after server, whose port it needs, and therefore closed before the server goes down.
  WsTestClient client{server.port()};
};

// Searches depth first. A node without "children", such as a file, counts as having an empty list,
// which ends the recursion; each node must have a "path".
bool tree_has(const Json& node, const std::string& path) {
  if (node["path"] == path) return true;
  for (const auto& child : node.value("children", Json::array()))
    if (tree_has(child, path)) return true;
  return false;
}

TEST_F(WatcherTest, FileChangesAreAnnouncedWithAFreshTree) {
  test::write_file(server.files() / "a.txt", "one");
  EXPECT_TRUE(tree_has(expect_change("created", "files/a.txt"), "files/a.txt"));

  test::write_file(server.files() / "a.txt", "two");
  expect_change("modified", "files/a.txt");

  fs::rename(server.files() / "a.txt", server.files() / "b.txt");
  // A rename inside the folder is one event: "path" holds the old name and "dest_path" the new
  // one.
  Json tree = expect_change("moved", "files/a.txt", "files/b.txt");
  EXPECT_TRUE(tree_has(tree, "files/b.txt"));
  EXPECT_FALSE(tree_has(tree, "files/a.txt"));

  fs::remove(server.files() / "b.txt");
  EXPECT_FALSE(tree_has(expect_change("deleted", "files/b.txt"), "files/b.txt"));
}

// Our own atomic writes show only their result: the temporary file and any
// journal never appear in a message or a tree.
TEST_F(WatcherTest, TemporaryFilesAndJournalsAreNeverAnnounced) {
  test::write_file(server.files() / ".stale.txt.pw-tmp-Ab12Cd", "left by a crash");
  write_file_atomically(server.files() / "out.txt", "first");
  // Read directly because expect_change would skip an unwanted announcement. If the stale
  // temporary file were announced first, the path check below would fail.
  Json created = client.receive_type("file_change");
  EXPECT_EQ(created["event"], "created");
  EXPECT_EQ(created["path"], "files/out.txt");
  const Json tree = client.receive_type("file_tree")["data"];
  EXPECT_TRUE(tree_has(tree, "files/out.txt"));
  // The stale file still lies in the folder, so a count of one shows that the tree leaves it out.
  EXPECT_EQ(tree["children"].size(), 1u) << tree.dump();

  write_file_atomically(server.files() / "out.txt", "second");
  test::write_file(journal_path_of(server.files() / "out.txt"), "{}\n");
  // out.txt already exists, yet an atomic write over it is announced as "created" and not as
  // "modified".
  expect_change("created", "files/out.txt");
  EXPECT_EQ(client.try_receive(300ms), std::nullopt);
}

// A volume's work folder is ours: nothing in it is announced or listed,
// though the volume beside it is.
TEST_F(WatcherTest, WorkFoldersAreNeverAnnouncedNorListed) {
  test::write_file(server.files() / ".vol.pw-volume" / "00001.jpg", "page");
  test::write_file(server.files() / ".vol.pw-volume" / "00001.page.json", "{}");
  // The page has an ordinary name, so it is the folder's name that keeps it quiet.
  write_file_atomically(server.files() / ".vol.pw-volume" / "00002.jpg", "page");
  write_file_atomically(server.files() / "vol_translated.cbz", "zip");
  const Json tree = expect_change("created", "files/vol_translated.cbz");
  EXPECT_EQ(tree["children"].size(), 1u) << tree.dump();
  // Removing the work folder must be as silent as filling it.
  fs::remove_all(server.files() / ".vol.pw-volume");
  EXPECT_EQ(client.try_receive(300ms), std::nullopt);
}

TEST_F(WatcherTest, NewFoldersAreWatchedAndFoldersThemselvesSendNothing) {
  fs::create_directories(server.files() / "new");
  // Covers any kind of message: an empty new folder brings no tree either.
  EXPECT_EQ(client.try_receive(300ms), std::nullopt);
  test::write_file(server.files() / "new" / "inner.txt", "x");
  expect_change("created", "files/new/inner.txt");
}

TEST_F(WatcherTest, MovingAFolderReportsEachFileInside) {
  test::write_file(server.files() / "old" / "ch1.txt", "1");
  expect_change("created", "files/old/ch1.txt");
  // One rename of the folder must yield a "moved" for the file in it, with the full old and new
  // paths.
  fs::rename(server.files() / "old", server.files() / "renamed");
  expect_change("moved", "files/old/ch1.txt", "files/renamed/ch1.txt");
  // The folder is still watched under its new name.
  test::write_file(server.files() / "renamed" / "ch2.txt", "2");
  expect_change("created", "files/renamed/ch2.txt");
}

TEST_F(WatcherTest, MovesInAndOutOfTheWorkspaceAreCreatesAndDeletes) {
  // Placed beside the watched folder, so each rename below has just one end inside it and cannot
  // be told as a move.
  test::write_file(server.root() / "outside.txt", "o");
  fs::rename(server.root() / "outside.txt", server.files() / "inside.txt");
  expect_change("created", "files/inside.txt");
  fs::rename(server.files() / "inside.txt", server.root() / "outside.txt");
  expect_change("deleted", "files/inside.txt");
}

TEST_F(WatcherTest, DeletingTheWorkspaceLeavesTheEmptyTree) {
  test::write_file(server.files() / "a.txt", "a");
  expect_change("created", "files/a.txt");
  // Removes the folder itself as well as its content, so the refresh below has to answer without
  // it.
  fs::remove_all(server.files());
  expect_change("deleted", "files/a.txt");
  client.send_text(R"({"type":"refresh"})");
  Json tree = client.receive_type("file_tree")["data"];
  // The whole object is compared: "children" must be present as an empty array, not null or
  // missing.
  EXPECT_EQ(tree, (Json{{"name", "files"},
                        {"path", "files"},
                        {"type", "directory"},
                        {"children", Json::array()}}));
}

}  // namespace
}  // namespace pw
