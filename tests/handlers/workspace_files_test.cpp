/*
 * Sends create, rename and delete messages to a server working on a real folder tree, and checks
 * both the reply and the disk. One client plays the tab that makes the request and gets the
 * result; a second one only listens, because a change sends a fresh file_tree to it too. Those
 * trees arrive in their own time, so leftovers must be drained before a test counts trees or
 * expects silence.
 */
#include "handlers/workspace_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/message_table.hpp"
#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"

namespace pw {
namespace {

using test::WsTestClient;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class WorkspaceFilesTest : public testing::Test {
 protected:
  // The server is already running here, so these writes can cause trees of their own; the first
  // file_tree is taken on both connections and the rest are drained. `out` is a link that leaves
  // the files folder, `link.txt` one that stays inside it.
  WorkspaceFilesTest() {
    write("book/a.txt");
    write("book/deep/b.txt");
    fs::create_directories(server.files() / "empty");
    fs::create_directories(outside);
    write_at(outside / "secret.txt");
    fs::create_symlink(outside, server.files() / "out");
    fs::create_symlink(server.files() / "book" / "a.txt", server.files() / "link.txt");
    client.receive_type("file_tree");
    other.receive_type("file_tree");
    drain();
  }

  static void write_at(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "text";
  }
  void write(const std::string& name) { write_at(server.files() / name); }
  // A loop ends at the first silence of its length. The second wait can be short because the first
  // has already given late trees time to arrive.
  void drain() {
    while (client.try_receive(300ms)) {
    }
    while (other.try_receive(50ms)) {
    }
  }

  Json ask(const Json& request) {
    client.send(request);
    return client.receive_type("file_operation_result");
  }

  test::ServerHarness server{[](const fs::path& root, const fs::path& files) {
    return messages_of(std::make_shared<WorkspaceFilesDispatcher>(root, files));
  }};
  fs::path outside = server.root() / "outside";
  WsTestClient client{server.port()};
  WsTestClient other{server.port()};
};

TEST_F(WorkspaceFilesTest, OperationsSucceedAndEveryTabGetsOneFreshTree) {
  const Json created = ask(Json{{"type", "create_folder"}, {"path", "files/new/inner"}});
  EXPECT_EQ(created, (Json{{"type", "file_operation_result"},
                           {"operation", "create_folder"},
                           {"path", "files/new/inner"},
                           {"success", true},
                           {"error", ""}}));
  // Neither `new` nor `inner` existed before, so missing parents are created too.
  EXPECT_TRUE(fs::is_directory(server.files() / "new" / "inner"));
  EXPECT_NE(other.receive_type("file_tree").dump().find("files/new/inner"), std::string::npos);

  EXPECT_TRUE(ask(Json{{"type", "rename_path"},
                       {"path", "files/book/a.txt"},
                       {"new_path", "files/new/a2.txt"}})["success"]);
  EXPECT_TRUE(fs::exists(server.files() / "new" / "a2.txt"));
  EXPECT_FALSE(fs::exists(server.files() / "book" / "a.txt"));
  drain();

  // A recursive delete of a folder of many files sends one tree, not one per file.
  for (int i = 0; i < 40; ++i) write("many/f" + std::to_string(i) + ".txt");
  // The 40 writes cause trees as well, and these have to be gone before the count below.
  drain();
  EXPECT_TRUE(ask(Json{{"type", "delete_path"}, {"path", "files/many"}, {"recursive", true}})
                  ["success"]);
  EXPECT_FALSE(fs::exists(server.files() / "many"));
  int trees = 0;
  // Ends only after 2.5 quiet seconds, so a second tree that comes late is still counted. The
  // listening client does the counting because ask skips the trees on its own connection.
  while (auto message = other.try_receive(2500ms))
    if ((*message)["type"] == "file_tree") ++trees;
  EXPECT_EQ(trees, 1);

  // A link is deleted itself, never what it points to.
  EXPECT_TRUE(ask(Json{{"type", "delete_path"}, {"path", "files/link.txt"}})["success"]);
  // symlink_status looks at the link itself. fs::exists on the path alone would follow the link,
  // whose target was moved by the rename above, and give false even with the link still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(server.files() / "link.txt")));
  EXPECT_TRUE(fs::exists(server.files() / "new" / "a2.txt"));
}

TEST_F(WorkspaceFilesTest, RefusalsLeaveEverythingAsItWas) {
  struct Case {
    Json request;
    std::string error;
  };
  // A path is judged with its links and `..` resolved, so files/out/inside-link counts as outside,
  // and so does the files folder itself when it is to be deleted. Unlike create_folder, a rename
  // does not create a missing destination folder.
  const std::vector<Case> cases = {
      {{{"type", "create_folder"}, {"path", "files/book"}},
       "A file or folder with that name already exists"},
      {{{"type", "create_folder"}, {"path", "files/../../escape"}},
       "Invalid path: outside the workspace folder"},
      {{{"type", "create_folder"}, {"path", "files/out/inside-link"}},
       "Invalid path: outside the workspace folder"},
      {{{"type", "create_folder"}, {"path", 7}}, "Invalid 'path': expected a string"},
      {{{"type", "create_folder"}}, "No path provided"},
      {{{"type", "delete_path"}, {"path", "files"}}, "Invalid path: outside the workspace folder"},
      {{{"type", "delete_path"}, {"path", "files/book"}}, "Folder is not empty"},
      {{{"type", "delete_path"}, {"path", "files/out"}},
       "Invalid path: a link leading out of the workspace folder"},
      {{{"type", "delete_path"}, {"path", "files/none.txt"}}, "Path not found"},
      {{{"type", "delete_path"}, {"path", "files/book"}, {"recursive", "yes"}},
       "Invalid 'recursive': expected true or false"},
      {{{"type", "rename_path"}, {"path", "files/book/deep/b.txt"}, {"new_path", "files/empty"}},
       "A file or folder with that name already exists"},
      {{{"type", "rename_path"}, {"path", "files/book"}, {"new_path", "files/book/deep/book"}},
       "Cannot move a folder into itself"},
      {{{"type", "rename_path"}, {"path", "files/book/a.txt"}, {"new_path", "../a.txt"}},
       "Invalid path: outside the workspace folder"},
      {{{"type", "rename_path"}, {"path", "files/book/a.txt"}, {"new_path", "files/no/a.txt"}},
       "Destination folder not found"},
      {{{"type", "rename_path"}, {"path", "files/book/a.txt"}}, "No new_path provided"},
  };
  // The cases share one tree, so a request that did change something could upset the ones after
  // it.
  for (const Case& c : cases) {
    const Json reply = ask(c.request);
    EXPECT_FALSE(reply["success"]) << c.request;
    EXPECT_EQ(reply["error"], c.error) << c.request;
  }
  EXPECT_TRUE(fs::exists(server.files() / "book" / "a.txt"));
  EXPECT_TRUE(fs::exists(server.files() / "book" / "deep" / "b.txt"));
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));
  EXPECT_FALSE(fs::exists(server.root() / "escape"));
  // This is where the folder would appear if the link had been followed.
  EXPECT_FALSE(fs::exists(outside / "inside-link"));
  // Refusals change nothing, so no tree follows them.
  EXPECT_FALSE(other.try_receive(500ms));
}

}  // namespace
}  // namespace pw
