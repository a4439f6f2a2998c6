/*
 * Keeps one status per page and restores it on the next run. find reads the progress file and
 * accepts it if version, identity and any given page count fit; open falls back on a fresh state
 * with every page pending; mark changes one status and writes the whole file again. Statuses are
 * stored by name, so status_name and status_named must agree.
 */
#include "volumes/volume_progress.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/files.hpp"
#include "volumes/volume_reader.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

constexpr int kVersion = 1;

const char* status_name(VolumePageStatus status) {
  switch (status) {
    case VolumePageStatus::translated:
      return "translated";
    case VolumePageStatus::unchanged:
      return "unchanged";
    case VolumePageStatus::failed:
      return "failed";
    case VolumePageStatus::pending:
      break;
  }
  return "pending";
}

// An unknown name gives pending, so the page is done again rather than skipped.
VolumePageStatus status_named(const std::string& name) {
  if (name == "translated") return VolumePageStatus::translated;
  if (name == "unchanged") return VolumePageStatus::unchanged;
  if (name == "failed") return VolumePageStatus::failed;
  return VolumePageStatus::pending;
}

bool done(VolumePageStatus status) {
  return status == VolumePageStatus::translated || status == VolumePageStatus::unchanged;
}

// Index 0 gives 00001 and index 41 gives 00042, so up to 99999 the work folder's files sort in
// page order.
std::string numbered(std::size_t index) {
  const std::string number = std::to_string(index + 1);
  return number.size() < 5 ? std::string(5 - number.size(), '0') + number : number;
}

}  // namespace

fs::path volume_progress_path(const fs::path& volume) {
  return volume.parent_path() / (volume.stem().string() + "_translation_progress.json");
}

fs::path volume_work_folder(const fs::path& volume) {
  std::string name = ".";
  name += volume.stem().string();
  name += ".pw-volume";
  return volume.parent_path() / name;
}

fs::path volume_page_file(const fs::path& volume, std::size_t index) {
  return volume_work_folder(volume) / (numbered(index) + ".jpg");
}

fs::path volume_page_document_file(const fs::path& volume, std::size_t index) {
  return volume_work_folder(volume) / (numbered(index) + ".page.json");
}

fs::path volume_output_path(const fs::path& volume, const std::string& output_format) {
  const fs::path base = volume.parent_path() / (volume.stem().string() + "_translated");
  if (output_format == "folder") return base;
  // The suffix is appended, as replace_extension would cut at a dot in the stem: Vol 1.5.cbz must
  // give Vol 1.5_translated.cbz. Any format but folder and pdf ends as .cbz.
  fs::path file = base;
  file += output_format == "pdf" ? ".pdf" : ".cbz";
  return file;
}

namespace {

// The volume's size and modification time: the device and inode are left
// out, so a volume copied back in place is the same volume.
std::string identity_of(const fs::path& volume) {
  std::error_code ec;
  return std::to_string(fs::file_size(volume, ec)) + ":" +
         std::to_string(fs::last_write_time(volume, ec).time_since_epoch().count());
}

}  // namespace

std::optional<VolumeProgress> VolumeProgress::find(const fs::path& volume,
                                                   std::optional<std::size_t> pages) {
  const fs::path file = volume_progress_path(volume);
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  const std::string identity = identity_of(volume);
  try {
    const Json json = Json::parse(read_file(file));
    // A book's progress of the same name (a comic EPUB translated as a
    // book) is never taken over, nor is another volume's: Vol 1.cbz and
    // Vol 1.pdf share their names.
    if (!json.is_object() || !json.contains("volume") || !json.contains("pages"))
      throw VolumeError("The translation of this file as a book is kept under the same name (" +
                            file.filename().string() + "): finish or delete it first",
                        ErrorCode::busy);
    const std::string owner = json.value("file", "");
    // A file that names no owner is passed on to the identity check below.
    if (!owner.empty() && owner != volume.filename().string())
      throw VolumeError("The translation of " + owner +
                            " is kept under the same names beside this volume: finish or "
                            "delete it first",
                        ErrorCode::busy);
    const Json& listed = json.at("pages");
    // A changed size or modification time makes the volume start over. Without a page count from
    // the caller, the list's own length is accepted.
    if (json.value("version", 0) == kVersion && json.value("volume", "") == identity &&
        listed.is_array() && (!pages || listed.size() == *pages)) {
      std::vector<VolumePageStatus> statuses(listed.size(), VolumePageStatus::pending);
      for (std::size_t i = 0; i < statuses.size(); ++i) {
        // An element that is not a string throws here, and the general handler below turns that
        // into no progress at all.
        statuses[i] = status_named(listed[i].get<std::string>());
        // A page whose file went missing is done again.
        if (statuses[i] == VolumePageStatus::translated &&
            !fs::exists(volume_page_file(volume, i), ec))
          statuses[i] = VolumePageStatus::pending;
      }
      return VolumeProgress(volume, identity, std::move(statuses));
    }
    spdlog::info("The progress of {} belongs to another version of it", volume.filename().string());
  } catch (const VolumeError&) {
    // Passed on ahead of the general handler, which would only log the refusal and let open wipe
    // the other translation's work folder.
    throw;
  } catch (const std::exception& e) {
    spdlog::warn("The progress file of {} cannot be read: {}", volume.filename().string(),
                 e.what());
  }
  return std::nullopt;
}

VolumeProgress VolumeProgress::open(const fs::path& volume, std::size_t pages) {
  if (std::optional<VolumeProgress> kept = find(volume, pages)) return std::move(*kept);
  std::error_code ec;
  // Without accepted progress the numbered files left here could belong to other content, and
  // page_file would still lead to them as finished pages. The progress file itself is written by
  // the first mark.
  fs::remove_all(volume_work_folder(volume), ec);
  return VolumeProgress(volume, identity_of(volume),
                        std::vector<VolumePageStatus>(pages, VolumePageStatus::pending));
}

std::size_t VolumeProgress::completed() const {
  return static_cast<std::size_t>(std::count_if(pages_.begin(), pages_.end(), done));
}

std::size_t VolumeProgress::first_unfinished() const {
  // For translated, failed, unchanged, pending this gives 1 while completed gives 2, so the count
  // cannot serve as the place to go on from.
  return static_cast<std::size_t>(std::find_if_not(pages_.begin(), pages_.end(), done) -
                                  pages_.begin());
}

void VolumeProgress::mark(std::size_t index, VolumePageStatus status) {
  // An index out of range throws here, before anything is written.
  pages_.at(index) = status;
  save();
}

void VolumeProgress::save() const {
  Json pages = Json::array();
  for (const VolumePageStatus status : pages_) pages.push_back(status_name(status));
  // find does not read completed and total back: both follow from the pages list.
  const Json json{{"version", kVersion},    {"file", volume_.filename().string()},
                  {"volume", identity_},    {"completed", completed()},
                  {"total", pages_.size()}, {"pages", pages}};
  write_file_atomically(volume_progress_path(volume_), json.dump(1) + "\n");
}

void VolumeProgress::remove() const {
  std::error_code ec;
  // The progress file goes first: a folder that survives without it is cleared by the next open.
  // Failures are ignored.
  fs::remove(volume_progress_path(volume_), ec);
  fs::remove_all(volume_work_folder(volume_), ec);
}

}  // namespace pw
