// Volumes as people download them: ZIP, 7z, TAR and RAR archives, PDFs and
// comic EPUBs, whole files of any kind. Whatever opens lists pages in order
// whose bytes can be asked for; a refusal or a damaged page is a coded error.

#include <cstdint>

#include "fuzz_support.hpp"
#include "volumes/volume_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = pw::fuzz::scratch_dir() / "volume";
  pw::fuzz::write_file(file, pw::fuzz::as_text(data, size));
  // Small limits, so that a few bytes can reach them.
  const pw::VolumeLimits limits{.entries = 64, .total_bytes = 64 << 20, .ratio = 1000};
  try {
    const auto volume = pw::open_volume(file, limits);
    const auto& pages = volume->pages();
    pw::fuzz::check(!pages.empty(), "an opened volume has pages");
    for (std::size_t i = 0; i < pages.size(); ++i) {
      pw::fuzz::check(pages[i].index == i, "pages are numbered in order");
      try {
        volume->page_bytes(i);
      } catch (const pw::VolumePageError&) {
      }
    }
    for (const std::string& name : volume->other_entries()) {
      try {
        volume->entry_bytes(name);
      } catch (const pw::VolumePageError&) {
      }
    }
  } catch (const pw::VolumeError&) {
  }
  return 0;
}
