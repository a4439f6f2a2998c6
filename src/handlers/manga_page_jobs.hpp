#pragma once

#include <filesystem>

#include "core/async.hpp"
#include "handlers/manga_module.hpp"
#include "handlers/requests.hpp"
#include "server/connection.hpp"

namespace pw {

// Single pages: `translate_manga_image` starts one as a job of its own (one
// at a time, refused while a batch runs), `cancel_manga_translation` stops it.
class MangaPageJobs {
 public:
  explicit MangaPageJobs(MangaModule& module) : module_(module) {}

  Awaitable<void> start(const ConnectionPtr& connection, MangaImageRequest request);
  Awaitable<void> cancel(const ConnectionPtr& connection, MangaJobRequest request);

 private:
  Awaitable<void> run(JobPtr job, std::filesystem::path source, MangaImageRequest request);

  MangaModule& module_;
};

}  // namespace pw
