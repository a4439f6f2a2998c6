#pragma once

#include <optional>
#include <string_view>

namespace pw {

// Every kind of job the server runs, named as `list_jobs`, `attach_job` and
// the replies name them.
enum class JobKind {
  text_file,
  epub,
  text_folder,
  epub_folder,
  manga_image,
  manga_folder,
  manga_volume
};

const char* kind_name(JobKind kind);
std::optional<JobKind> kind_named(std::string_view name);

// What becomes of a job whose every viewer has gone: it runs on (folder
// batches), stops after a grace period unless a reloaded tab attaches (single
// documents), or stops at once (a single page: its result lives only in the tab).
enum class WhenUnwatched { run_on, stop_after_grace, stop_now };
WhenUnwatched when_unwatched(JobKind kind);

}  // namespace pw
