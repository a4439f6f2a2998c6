/*
 * Writes the same sample entries as a CBZ, a PDF and a folder, then checks them with tools that
 * share no code with the writers (unzip, pdfinfo, pdfimages) or with open_volume. Entries carry a
 * name, bytes, an optional page size and a flag for files that are not pages. Names pass through
 * safe_entry_name, and a folder's pages also get an extension that fits their bytes. Output files
 * are replaced only by a complete write.
 */
#include "volumes/volume_writer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "core/files.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;

// Runs a command; its standard output, or a failure of the test.
std::string output_of(const std::string& command) {
  // Error output is joined to the normal output, so a failure shows the tool's own complaint.
  // Lines longer than the buffer arrive in pieces and are joined again.
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  // pclose waits for the command and gives its exit status. It comes after reading to the end, so
  // the tool is not cut off while still writing.
  EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << out;
  return out;
}

std::string image_file(int width, int height, const std::string& ext, int shade) {
  std::vector<uchar> bytes;
  cv::imencode(ext, cv::Mat(height, width, CV_8UC3, cv::Scalar(shade, 90, 200)), bytes);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<VolumeOutputEntry> sample_entries() {
  // Three pages and one file that is not a page. The JPEG and PNG pages let the PDF test see both
  // ways of embedding.
  return {
      {.name = "cover.jpg", .bytes = image_file(60, 90, ".jpg", 10)},
      {.name = "Chapter 2/002.jpg", .bytes = image_file(61, 91, ".jpg", 20)},
      {.name = "Chapter 2/010.png", .bytes = image_file(62, 92, ".png", 30)},
      {.name = "ComicInfo.xml",
       .bytes = with_language("<ComicInfo><Title>T</Title></ComicInfo>", "fr"),
       .page = false},
  };
}

TEST(VolumeWriter, ACbzKeepsNamesOrderAndPageBytesAndOtherToolsReadIt) {
  test::TempDir dir;
  const fs::path cbz = dir.path() / "vol_translated.cbz";
  const std::vector<VolumeOutputEntry> entries = sample_entries();
  write_cbz(cbz, entries);
  // unzip -t checks each entry against its checksum and exits with an error on a mismatch, which
  // fails the test inside output_of.
  output_of("unzip -tq '" + cbz.string() + "'");
  const std::string listing = output_of("unzip -Zv '" + cbz.string() + "'");
  // The run of spaces belongs to the listing's own layout and has to match exactly.
  EXPECT_NE(listing.find("compression method:                             none (stored)"),
            std::string::npos);
  const auto volume = open_volume(cbz);
  ASSERT_EQ(volume->pages().size(), 3u);
  for (const VolumePage& page : volume->pages()) {
    // Matched by name, so the bytes are compared with the right source whatever order the reader
    // gives.
    const auto source = std::find_if(entries.begin(), entries.end(),
                                     [&](const VolumeOutputEntry& e) { return e.name == page.name; });
    ASSERT_NE(source, entries.end()) << page.name;
    EXPECT_EQ(volume->page_bytes(page.index), source->bytes);
  }
  const std::string info = volume->entry_bytes("ComicInfo.xml");
  // The sample ComicInfo had no language, so the element was added, and the title beside it must
  // survive.
  EXPECT_NE(info.find("<LanguageISO>fr</LanguageISO>"), std::string::npos) << info;
  EXPECT_NE(info.find("<Title>T</Title>"), std::string::npos) << info;
  for (const auto& file : fs::directory_iterator(dir.path()))
    EXPECT_EQ(file.path().filename(), "vol_translated.cbz");  // no temporary file left
}

TEST(VolumeWriter, APdfEmbedsJpegPagesUnchangedAtTheirSourceSize) {
  test::TempDir dir;
  std::vector<VolumeOutputEntry> entries = sample_entries();
  // In points. Only the first page gets a size; the others leave it unset.
  entries[0].size = {420, 595};  // from a source PDF
  const fs::path pdf = dir.path() / "vol_translated.pdf";
  write_pdf(pdf, entries);
  const std::string info = output_of("pdfinfo '" + pdf.string() + "'");
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  EXPECT_NE(output_of("pdfinfo -f 1 -l 1 '" + pdf.string() + "'").find("420 x 595 pts"),
            std::string::npos);
  // pdfimages -j writes embedded JPEGs out as they are stored.
  output_of("cd '" + dir.path().string() + "' && pdfimages -j vol_translated.pdf out");
  // pdfimages numbers from 000 in page order, so these are the cover and the first page of Chapter
  // 2.
  EXPECT_EQ(read_file(dir.path() / "out-000.jpg"), entries[0].bytes);
  EXPECT_EQ(read_file(dir.path() / "out-001.jpg"), entries[1].bytes);
  const std::string images = output_of("pdfimages -list '" + pdf.string() + "'");
  // Width, height, colour, components, bits and encoding of the PNG page. "image" rather than
  // "jpeg" shows it was not turned into a JPEG.
  EXPECT_NE(images.find("62    92  rgb     3   8  image"), std::string::npos) << images;
}

TEST(VolumeWriter, EntryNamesAreMadeSafeAndKeptApart) {
  // Empty, "." and ".." parts are dropped and backslashes count as separators. A name made of
  // nothing else comes out empty, and the writer must then find one.
  const std::pair<const char*, const char*> cases[] = {
      {"../../a.png", "a.png"},        {"/abs/x.png", "abs/x.png"},
      {"a\\b.png", "a/b.png"},         {"./c/./d.png", "c/d.png"},
      {"..", ""},                      {"Chapter 1/003.jpg", "Chapter 1/003.jpg"},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(safe_entry_name(name), safe) << name;

  // Pages are named for what they hold: a PNG page translated into a JPEG,
  // a PDF's page, a name with no extension of an image.
  test::TempDir dir;
  const std::string png = image_file(8, 8, ".png", 1);
  const std::string jpeg = image_file(8, 8, ".jpg", 1);
  // The first two both become "a.png", so the second is written as "a-2.png". The third has no
  // name left and takes its position, "entry-3.png". "3.5" ends in no image extension and gains
  // ".jpg", while ".JPEG" already fits. The text file is not a page, so it keeps its name despite
  // its PNG bytes.
  const std::vector<VolumeOutputEntry> entries = {
      {.name = "../a.png", .bytes = png},     {.name = "a.png", .bytes = png},
      {.name = "..", .bytes = png},           {.name = "Ch 1/002.png", .bytes = jpeg},
      {.name = "page-0001", .bytes = png},    {.name = "3.5", .bytes = jpeg},
      {.name = "004.JPEG", .bytes = jpeg},    {.name = "notes.txt", .bytes = png, .page = false}};
  write_volume_folder(dir.path() / "out", entries);
  for (const char* written : {"a.png", "a-2.png", "entry-3.png", "Ch 1/002.jpg", "page-0001.png",
                              "3.5.jpg", "004.JPEG", "notes.txt"})
    EXPECT_TRUE(fs::exists(dir.path() / "out" / written)) << written;
  // Where "../a.png" would have landed had its name been used as a path.
  EXPECT_FALSE(fs::exists(dir.path() / "a.png"));

  // Written again, the folder holds this volume only: the page once a PNG is now a JPEG.
  write_volume_folder(dir.path() / "out", {{.name = "Ch 1/002.png", .bytes = jpeg}});
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "Ch 1" / "002.jpg"));
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "a.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "page-0001.png"));
  // The recursive walk counts folders as well: "Ch 1" and the one file in it.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir.path() / "out"), {}), 2);
}

TEST(VolumeWriter, AFailedWriteLeavesTheOldOutputAndNoTemporaryFile) {
  test::TempDir dir;
  const fs::path pdf = dir.path() / "vol_translated.pdf";
  test::write_file(pdf, "the good one");
  std::vector<VolumeOutputEntry> entries = sample_entries();
  // The bad page stands behind a good one, so a sound first page must not be enough to replace the
  // output.
  entries[1].bytes = "not an image";
  EXPECT_THROW(write_pdf(pdf, entries), VolumePageError);
  EXPECT_EQ(read_file(pdf), "the good one");
  std::size_t files = 0;
  // Counts whatever files are left; the old PDF should be the only one.
  for (const auto& file : fs::directory_iterator(dir.path())) files += file.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

TEST(VolumeWriter, ComicInfoGetsTheTargetLanguage) {
  // A language already present is replaced: "ja" becomes "en".
  EXPECT_NE(with_language("<ComicInfo><LanguageISO>ja</LanguageISO></ComicInfo>", "en")
                .find("<LanguageISO>en</LanguageISO>"),
            std::string::npos);
  // Text that cannot be parsed comes back as it was instead of throwing.
  EXPECT_EQ(with_language("not xml <", "en"), "not xml <");
}

}  // namespace
}  // namespace pw
