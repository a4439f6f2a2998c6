// What a volume costs on top of its pages: listing a 300-page CBZ, writing
// a 300-page, 200 MB CBZ from finished pages, and the per-page work of a run
// (reading the page from the archive, handing it on as base64, saving the
// finished page and the progress, its share of the final write) against the
// time of one page with the realistic-size models, measured by the caller in
// the same run. Then memory: a 2 GB volume read page by page and written
// again, in a process of its own, its peak resident memory above what it
// had before it opened the volume.
//
//   build/volume_bench [--page-seconds S]   (S: one page with the realistic models)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "page_common/base64.hpp"
#include "volumes/volume_output.hpp"
#include "volumes/volume_progress.hpp"
#include "volumes/volume_reader.hpp"
#include "volumes/volume_writer.hpp"

namespace {

using namespace pw;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Distinct scanned-looking pages (grain over grey panels), JPEG at quality
// 92: about 0.67 MB each, as a 200 MB volume of 300 pages has.
std::vector<std::string> page_templates(int count) {
  std::vector<std::string> pages;
  cv::RNG rng(7);
  for (int i = 0; i < count; ++i) {
    cv::Mat page(2000, 1380, CV_8UC3, cv::Scalar(235, 235, 235));
    for (int p = 0; p < 6; ++p)
      cv::rectangle(page, cv::Rect(40 + (p % 2) * 660, 40 + (p / 2) * 640, 620, 600),
                    cv::Scalar(rng.uniform(60, 200), rng.uniform(60, 200), rng.uniform(60, 200)),
                    cv::FILLED);
    cv::Mat grain(page.size(), CV_8UC3);
    rng.fill(grain, cv::RNG::NORMAL, 0, 9 + i % 3);
    page += grain;
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", page, jpeg, {cv::IMWRITE_JPEG_QUALITY, 92});
    pages.emplace_back(jpeg.begin(), jpeg.end());
  }
  return pages;
}

std::string page_name(std::size_t i) {
  char name[64];
  std::snprintf(name, sizeof name, "Chapter %02zu/%03zu.jpg", i / 20 + 1, i % 20 + 1);
  return name;
}

// A volume of `count` pages cycling through `templates`, written as a CBZ.
void write_volume(const fs::path& cbz, const std::vector<std::string>& templates,
                  std::size_t count) {
  std::vector<VolumeOutputEntry> entries;
  entries.push_back({.name = "ComicInfo.xml", .bytes = "<ComicInfo/>", .page = false});
  for (std::size_t i = 0; i < count; ++i)
    entries.push_back({.name = page_name(i),
                       .load = [&templates, i] { return templates[i % templates.size()]; }});
  write_cbz(cbz, entries);
}

double timed_command(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return since(start);
}

template <class F>
double best_of(int runs, F work) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, since(start));
  }
  return best;
}

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return 0;
}

// In a process of its own: a 2 GB volume read page by page (each handed on
// as base64, as a run does) and written again as a CBZ; prints the peak
// resident memory above the process's own before the volume was opened.
int measure_memory(const fs::path& cbz, const fs::path& output) {
  const long before = status_kb("VmRSS:");
  {
    const std::shared_ptr<const VolumeReader> volume = open_volume(cbz);
    std::size_t bytes = 0;
    for (const VolumePage& page : volume->pages())
      bytes += base64_encode(volume->page_bytes(page.index)).size();
    const VolumeProgress progress = VolumeProgress::open(cbz, volume->pages().size());
    write_cbz(output, translated_volume_entries(volume, progress));
    std::printf("memory: %zu pages read (%.0f MB as base64) and written again\n",
                volume->pages().size(), bytes / 1e6);
  }
  const long peak = status_kb("VmHWM:");
  std::printf("memory: peak resident %.0f MB above the process before the volume (target at most "
              "300 MB)\n",
              (peak - before) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--memory") return measure_memory(argv[2], argv[3]);
  double page_seconds = 0;
  if (argc == 3 && std::string(argv[1]) == "--page-seconds") page_seconds = std::atof(argv[2]);

  const fs::path dir = fs::temp_directory_path() / ("pw-volume-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::vector<std::string> templates = page_templates(12);
  std::size_t template_bytes = 0;
  for (const std::string& page : templates) template_bytes += page.size();
  constexpr std::size_t kPages = 300;

  // The finished pages as a run leaves them in its work folder.
  const fs::path volume = dir / "vol.cbz";
  write_volume(volume, templates, kPages);
  const fs::path work = volume_work_folder(volume);
  const double megabytes = static_cast<double>(fs::file_size(volume)) / 1e6;
  std::printf("volume: %zu pages, %.0f MB (pages of %.2f MB)\n", kPages, megabytes,
              template_bytes / 1e6 / templates.size());

  const double listing = best_of(5, [&] { (void)open_volume(volume); });
  const double unzip_listing = timed_command("unzip -Z1 '" + volume.string() + "' >/dev/null");
  std::printf("listing %zu pages: %.1f ms (target at most 100 ms); anchor unzip -Z1: %.1f ms\n",
              kPages, listing * 1e3, unzip_listing * 1e3);

  const std::shared_ptr<const VolumeReader> reader = open_volume(volume);
  VolumeProgress progress = VolumeProgress::open(volume, kPages);
  fs::create_directories(work);
  for (std::size_t i = 0; i < kPages; ++i)
    write_file_atomically(volume_page_file(volume, i), templates[i % templates.size()]);
  const fs::path output = dir / "vol_translated.cbz";
  const double writing = best_of(3, [&] { write_cbz(output, translated_volume_entries(reader, progress)); });
  const double zip_writing = timed_command("cd '" + work.string() + "' && zip -q -0 '" +
                                           (dir / "anchor.zip").string() + "' *.jpg");
  std::printf("writing %zu pages, %.0f MB: %.2f s (target at most 2 s); anchor zip -0 of the same "
              "pages: %.2f s, ratio %.2f\n",
              kPages, megabytes, writing, zip_writing, writing / zip_writing);

  // A run's own work per page.
  constexpr std::size_t kRunPages = 30;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kRunPages; ++i) {
    const std::string handed_on = base64_encode(reader->page_bytes(i));
    write_file_atomically(progress.page_file(i), templates[i % templates.size()]);
    write_file_atomically(progress.page_document_file(i), std::string(4000, ' '));
    progress.mark(i, VolumePageStatus::translated);
  }
  const double per_page = since(start) / kRunPages + writing / kPages;
  std::printf("volume's own work per page: %.1f ms (reading, saving, progress, share of the write)\n",
              per_page * 1e3);
  if (page_seconds > 0)
    std::printf("volume's share of a page with the realistic models (%.2f s): %.3f %% (target at "
                "most 2 %%)\n",
                page_seconds, 100 * per_page / page_seconds);
  fs::remove_all(dir);

  // Memory, with a 2 GB volume, in a child process.
  const fs::path big_dir = fs::temp_directory_path() / ("pw-volume-bench-big-" + std::to_string(getpid()));
  fs::create_directories(big_dir);
  const std::size_t big_pages = static_cast<std::size_t>(2e9 / (template_bytes / templates.size()));
  write_volume(big_dir / "big.cbz", templates, big_pages);
  std::printf("memory: a volume of %.2f GB\n", static_cast<double>(fs::file_size(big_dir / "big.cbz")) / 1e9);
  std::fflush(stdout);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  timed_command("'" + self + "' --memory '" + (big_dir / "big.cbz").string() + "' '" +
                (big_dir / "big_translated.cbz").string() + "'");
  fs::remove_all(big_dir);
  return 0;
}
