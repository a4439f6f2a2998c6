/*
 * Checks how a translation run is saved and taken up again. State lives on disk in two places
 * named after the volume: a JSON progress file and a work folder of finished pages.
 * VolumeProgress::open compares them with the volume and page count it is given, then resumes,
 * starts over or throws VolumeError. Most tests therefore open the same volume more than once and
 * look at what survived.
 */
#include "volumes/volume_progress.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/files.hpp"
#include "volumes/volume_reader.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using Status = VolumePageStatus;

TEST(VolumeProgress, NamesItsFilesBesideTheVolume) {
  const fs::path volume = "/w/files/Vol 1.cbz";
  // The names are built from the volume's name without its extension, which is why two volumes can
  // claim the same ones.
  EXPECT_EQ(volume_progress_path(volume), "/w/files/Vol 1_translation_progress.json");
  EXPECT_EQ(volume_work_folder(volume), "/w/files/.Vol 1.pw-volume");
  EXPECT_EQ(volume_output_path(volume, "cbz"), "/w/files/Vol 1_translated.cbz");
  EXPECT_EQ(volume_output_path(volume, "pdf"), "/w/files/Vol 1_translated.pdf");
  EXPECT_EQ(volume_output_path(volume, "folder"), "/w/files/Vol 1_translated");
}

TEST(VolumeProgress, ARunGoesOnFromTheFirstUnfinishedPage) {
  test::TempDir dir;
  const fs::path volume = dir.path() / "vol.cbz";
  test::write_file(volume, "archive bytes");
  {
    // This object is gone before the volume is opened again, so the second one knows only what was
    // put on disk.
    VolumeProgress progress = VolumeProgress::open(volume, 4);
    EXPECT_EQ(progress.first_unfinished(), 0u);
    // A translated page needs its file as well as its mark; the unchanged page below has no file
    // and still counts.
    test::write_file(progress.page_file(0), "page 1");
    progress.mark(0, Status::translated);
    progress.mark(1, Status::unchanged);
    progress.mark(2, Status::failed);
  }
  VolumeProgress again = VolumeProgress::open(volume, 4);
  EXPECT_EQ(again.status(0), Status::translated);
  EXPECT_EQ(again.status(1), Status::unchanged);
  // Pages 0 and 1 count; page 2 failed and page 3 was never marked.
  EXPECT_EQ(again.completed(), 2u);
  EXPECT_EQ(again.first_unfinished(), 2u);  // a failed page is tried again

  // A translated page whose file is gone is translated again.
  fs::remove(again.page_file(0));
  EXPECT_EQ(VolumeProgress::open(volume, 4).first_unfinished(), 0u);
}

TEST(VolumeProgress, StartsOverWhenTheFileBelongsToAnotherVolume) {
  test::TempDir dir;
  const fs::path volume = dir.path() / "vol.cbz";
  test::write_file(volume, "archive bytes");
  // Leaves one finished page behind, so that there is something to lose in each case.
  const auto finished_first_page = [&] {
    VolumeProgress progress = VolumeProgress::open(volume, 3);
    test::write_file(progress.page_file(0), "page 1");
    progress.mark(0, Status::translated);
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::size_t pages;
  };
  const Case cases[] = {
      {"the volume changed", [&] { test::write_file(volume, "another archive"); }, 3},
      {"another page count", [] {}, 5},
      {"a damaged progress file",
       [&] { test::write_file(volume_progress_path(volume), "{\"version\":1,"); }, 3},
  };
  // The cases share one volume, so each first builds its finished page again with 3 pages,
  // whatever the case before left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    finished_first_page();
    c.change();
    const VolumeProgress progress = VolumeProgress::open(volume, c.pages);
    EXPECT_EQ(progress.completed(), 0u);
    EXPECT_FALSE(fs::exists(progress.page_file(0)));  // the work folder was emptied
  }
}

TEST(VolumeProgress, AVolumeOfTheSameNameNeverTakesAnothersWork) {
  test::TempDir dir;
  test::write_file(dir.path() / "Vol 1.cbz", "archive");
  test::write_file(dir.path() / "Vol 1.pdf", "pdf");
  // Both volumes lead to "Vol 1_translation_progress.json", so whoever opens first holds the name.
  VolumeProgress cbz = VolumeProgress::open(dir.path() / "Vol 1.cbz", 2);
  test::write_file(cbz.page_file(0), "page");
  cbz.mark(0, Status::translated);
  try {
    VolumeProgress::open(dir.path() / "Vol 1.pdf", 2);
    ADD_FAILURE() << "opened";
  } catch (const VolumeError& e) {
    EXPECT_NE(std::string(e.what()).find("Vol 1.cbz"), std::string::npos) << e.what();
  }
  // The refused open must not have emptied the work folder or reset the count.
  EXPECT_TRUE(fs::exists(cbz.page_file(0)));
  EXPECT_EQ(VolumeProgress::open(dir.path() / "Vol 1.cbz", 2).completed(), 1u);

  // Nor a book's: a comic EPUB translated as a book keeps its progress under the same name.
  test::write_file(dir.path() / "comic.epub", "epub");
  // This is valid JSON of another shape. Unlike the damaged file above, it is refused and not
  // started over, so the book's work is not lost.
  const std::string book = R"({"segments":["a","b"],"completed":1,"translated":["A"]})";
  test::write_file(volume_progress_path(dir.path() / "comic.epub"), book);
  EXPECT_THROW(VolumeProgress::open(dir.path() / "comic.epub", 2), VolumeError);
  // Compared as raw text, so even rewriting the same data in another layout would fail.
  EXPECT_EQ(read_file(volume_progress_path(dir.path() / "comic.epub")), book);
}

}  // namespace
}  // namespace pw
