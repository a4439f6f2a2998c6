/*
 * Builds small workspaces in temporary folders and checks the Json tree that get_file_tree makes
 * of them. The first argument is the folder to list and the second the base that the reported
 * paths are relative to. Covered are order, key layout, time format, symbolic links and a missing
 * folder.
 */
#include "server/file_tree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> child_names(const Json& node) {
  std::vector<std::string> names;
  for (const auto& child : node["children"]) names.push_back(child["name"]);
  return names;
}

// Lower-casing decides the order: by plain byte values "B" would come before "a", and "C.png"
// before "a.txt".
TEST(FileTree, ListsFoldersFirstThenFilesByLowerCasedName) {
  test::TempDir dir;
  const fs::path files = dir.path() / "files";
  fs::create_directories(files / "B");
  fs::create_directories(files / "a");
  test::write_file(files / "C.png", "png");
  test::write_file(files / "a.txt", "hello");
  test::write_file(files / "a" / "deep" / "x.txt", "x");

  Json tree = get_file_tree(files, dir.path());
  EXPECT_EQ(tree["name"], "files");
  EXPECT_EQ(tree["path"], "files");
  EXPECT_EQ(tree["type"], "directory");
  EXPECT_EQ(child_names(tree), (std::vector<std::string>{"a", "B", "a.txt", "C.png"}));

  const Json& a_txt = tree["children"][2];
  // The first 60 characters end right after the size, which leaves out the modification time, as
  // that differs on each run.
  EXPECT_EQ(a_txt.dump().substr(0, 60),
            R"({"name":"a.txt","path":"files/a.txt","type":"file","size":5,)");
  EXPECT_EQ(tree["children"][0]["children"][0]["children"][0]["path"], "files/a/deep/x.txt");
  // An empty folder still carries a children array, and has neither size nor modified.
  const std::string folder = tree["children"][1].dump();
  EXPECT_EQ(folder, R"({"name":"B","path":"files/B","type":"directory","children":[]})");
}

TEST(FileTree, CutsModificationTimeToMilliseconds) {
  auto check = [](time_t seconds, long nanos, const char* expected) {
    EXPECT_EQ(format_modified_time(timespec{seconds, nanos}), expected);
  };
  // Rounding would carry this to 16:00:01.000; cutting keeps .999. The next case needs the zero
  // padding: 42 ms is written as .042.
  check(1710000000, 999'999'999, "2024-03-09T16:00:00.999Z");
  check(1709967901, 42'000'000, "2024-03-09T07:05:01.042Z");
  check(0, 0, "1970-01-01T00:00:00.000Z");

  test::TempDir dir;
  const fs::path file = dir.path() / "files" / "t.txt";
  test::write_file(file, "t");
  // The second entry is the modification time: 999'900'000 ns is 999.9 ms, cut to 999.
  const timespec times[2] = {{1710000000, 0}, {1710000000, 999'900'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  Json tree = get_file_tree(dir.path() / "files", dir.path());
  EXPECT_EQ(tree["children"][0]["modified"], "2024-03-09T16:00:00.999Z");
}

TEST(FileTree, LeavesOutSymbolicLinks) {
  test::TempDir dir;
  const fs::path files = dir.path() / "files";
  test::write_file(files / "real.txt", "r");
  fs::create_directories(files / "folder");
  fs::create_symlink(files / "real.txt", files / "link-to-file");
  fs::create_symlink(files / "folder", files / "link-to-folder");
  // A link to nothing must not make the listing fail either.
  fs::create_symlink(dir.path() / "nowhere", files / "dangling");
  EXPECT_EQ(child_names(get_file_tree(files, dir.path())),
            (std::vector<std::string>{"folder", "real.txt"}));
}

TEST(FileTree, MissingWorkspaceGivesTheEmptyTree) {
  test::TempDir dir;
  EXPECT_EQ(get_file_tree(dir.path() / "files", dir.path()).dump(),
            R"({"name":"files","path":"files","type":"directory","children":[]})");
}

}  // namespace
}  // namespace pw
