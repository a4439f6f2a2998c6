// Writes on a full disk (a small tmpfs, mounted when the tests run as root):
// the failure names the file, and what was on disk stays as it was.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "core/files.hpp"
#include "documents/epub_progress.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;

// Mounts a 256 KB tmpfs over the temporary directory, so that writes below it run out of space
// quickly. Tests are skipped where mounting is not permitted.
class DiskFull : public testing::Test {
 protected:
  void SetUp() override {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here (not root?)";
    mounted_ = true;
  }
  void TearDown() override {
    // TearDown also runs after a skip, hence the flag. Unmounting happens here, before dir_ is
    // destroyed; MNT_DETACH lets it succeed while a file there is still open.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  fs::path path(const char* name) const { return dir_.path() / name; }

  test::TempDir dir_;
  bool mounted_ = false;
};

void expect_disk_full(const std::system_error& e, const fs::path& file) {
  EXPECT_EQ(e.code(), std::errc::no_space_on_device);
  EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
}

TEST_F(DiskFull, ABookKeepsItsLastGoodCheckpoint) {
  const fs::path progress = path("book_translation_progress.json");
  const std::vector<std::string> segments(1000, "a segment");
  EpubProgressWriter writer(progress, segments, {});
  writer.start();
  std::vector<std::string> written;
  try {
    // Up to 4 MB of text against 256 KB of space, so the loop has to fail part way.
    for (int i = 0; i < 1000; ++i) {
      writer.add_translation(std::string(4000, 't'));
      // Reached only if the line above did not throw, so written holds exactly the accepted
      // translations.
      written.emplace_back(4000, 't');
    }
    ADD_FAILURE() << "the disk never filled";
  } catch (const std::system_error& e) {
    expect_disk_full(e, progress);
  }
  // Every translation that was recorded reads back, and nothing else.
  auto state = resume_state_of(*read_epub_progress(progress));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->translated.size(), written.size());
  // EXPECT_TRUE on == keeps a failure from printing all the 4000-character strings.
  EXPECT_TRUE(state->translated == written);
  try {
    // Folding must fail as well, and leave the recorded translations readable.
    writer.fold();
    ADD_FAILURE() << "folded on a full disk";
  } catch (const std::system_error& e) {
    expect_disk_full(e, progress);
  }
  EXPECT_TRUE(resume_state_of(*read_epub_progress(progress))->translated == written);
}

TEST_F(DiskFull, AnOutputIsReplacedWholeOrNotAtAll) {
  const fs::path output = path("notes_translation.txt");
  write_file_atomically(output, "the earlier output");
  AtomicFileWriter writer(output);
  try {
    // The failure may come from an append or from commit(), so both are inside the try.
    for (int i = 0; i < 1000; ++i) writer.append(std::string(64 * 1024, 'x'));
    writer.commit();
    ADD_FAILURE() << "the disk never filled";
  } catch (const std::system_error& e) {
    expect_disk_full(e, output);
  }
  EXPECT_EQ(read_file(output), "the earlier output");
  // The writer is still in scope, so the temporary file must be removed by the failure itself, not
  // by the destructor.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path(), output);  // the temporary file is gone
}

}  // namespace
}  // namespace pw
