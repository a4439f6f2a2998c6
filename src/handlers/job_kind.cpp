/*
 * Translates job kinds to the names used in messages and back through one table, and decides what
 * happens to a job nobody watches.
 */
#include "handlers/job_kind.hpp"

#include <array>
#include <utility>

namespace pw {

namespace {

// The size is part of the type, so a new kind needs both a larger count and a row; without a row
// kind_name() gives "" and kind_named() cannot find it.
constexpr std::array<std::pair<JobKind, const char*>, 7> kNames{{
    {JobKind::text_file, "text_file"},
    {JobKind::epub, "epub"},
    {JobKind::text_folder, "text_folder"},
    {JobKind::epub_folder, "epub_folder"},
    {JobKind::manga_image, "manga_image"},
    {JobKind::manga_folder, "manga_folder"},
    {JobKind::manga_volume, "manga_volume"},
}};

}  // namespace

const char* kind_name(JobKind kind) {
  for (const auto& [value, name] : kNames)
    if (value == kind) return name;
  return "";
}

std::optional<JobKind> kind_named(std::string_view name) {
  for (const auto& [value, text] : kNames)
    if (name == text) return value;
  return std::nullopt;
}

// With no default case, a compiler's switch warning can point out a new kind that has no rule yet.
WhenUnwatched when_unwatched(JobKind kind) {
  switch (kind) {
    case JobKind::text_file:
    case JobKind::epub:
      return WhenUnwatched::stop_after_grace;
    case JobKind::manga_image:
      return WhenUnwatched::stop_now;
    case JobKind::text_folder:
    case JobKind::epub_folder:
    case JobKind::manga_folder:
    case JobKind::manga_volume:
      return WhenUnwatched::run_on;
  }
  return WhenUnwatched::run_on;
}

}  // namespace pw
