/*
 * Checks which client paths may reach the disk: the answer is the resolved path when it lies
 * inside the files folder and nothing otherwise. Links and ".." are followed before that decision,
 * so the place a path leads to counts, not its spelling.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace pw {
namespace {

TEST(ResolveWorkspacePath, AcceptsOnlyPathsInsideTheFilesFolder) {
  test::TempDir dir;
  const fs::path root = dir.path();
  const fs::path files = root / "files";
  test::write_file(files / "book" / "a.txt", "a");
  test::write_file(root / "secret.txt", "s");
  fs::create_directories(root / "files-other");
  fs::create_symlink(root / "secret.txt", files / "link-out");
  fs::create_symlink(files / "book", files / "link-in");
  fs::create_directories(root / "outside");
  fs::create_directory_symlink(root / "outside", files / "dir-out");

  auto check = [&](const std::string& client_path, std::optional<fs::path> expected) {
    SCOPED_TRACE(client_path);
    EXPECT_EQ(resolve_workspace_path(root, files, client_path), expected);
  };
  check("files", files);
  check("files/", files);
  check("files/book/a.txt", files / "book" / "a.txt");
  check("files/book/../book/a.txt", files / "book" / "a.txt");
  // The target need not exist, so paths for new files resolve too.
  check("files/not/yet/there.txt", files / "not" / "yet" / "there.txt");
  check("files/link-in/a.txt", files / "book" / "a.txt");
  check("files/../secret.txt", std::nullopt);
  check("files/link-out", std::nullopt);
  check("files/dir-out/new.txt", std::nullopt);
  // A missing folder then ".." must not hide the link that follows it.
  check("files/missing/../dir-out/new.txt", std::nullopt);
  check("files/missing/../link-in/a.txt", files / "book" / "a.txt");
  check("files-other", std::nullopt);  // a common prefix is not containment
  check("secret.txt", std::nullopt);
  check((root / "secret.txt").string(), std::nullopt);
  // An absolute path is accepted as long as it stays inside the folder.
  check((files / "book" / "a.txt").string(), files / "book" / "a.txt");
  // The length 9 keeps the zero byte and the "b" in the string; without it the path would end at
  // "files/a".
  check(std::string("files/a\0b", 9), std::nullopt);
}

// A link to itself never resolves, so the result is a refusal and neither an exception nor an
// endless walk.
TEST(ResolveWorkspacePath, RefusesASymbolicLinkLoop) {
  test::TempDir dir;
  const fs::path files = dir.path() / "files";
  fs::create_directories(files);
  fs::create_symlink(files / "loop", files / "loop");
  EXPECT_EQ(resolve_workspace_path(dir.path(), files, "files/loop/x"), std::nullopt);
}

TEST(RelativeTo, UsesSlashesAndLeavesOutsidePathsAlone) {
  EXPECT_EQ(relative_to("/w", "/w/files/a b/c.txt"), "files/a b/c.txt");
  EXPECT_EQ(relative_to("/w", "/w"), ".");
  EXPECT_EQ(relative_to("/w", "/elsewhere/x"), "/elsewhere/x");
  // "/wx" merely begins with the same letters as "/w", so whole path components have to be
  // compared.
  EXPECT_EQ(relative_to("/w", "/wx/y"), "/wx/y");
}

}  // namespace
}  // namespace pw
