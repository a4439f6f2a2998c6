#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/replies.hpp"
#include "handlers/manga_module.hpp"
#include "handlers/requests.hpp"
#include "server/connection.hpp"

namespace pw {

// Folders of pages: their listing, and folder batches, which run as a job of
// their own page after page and on without viewers.
class MangaFolderBatch {
 public:
  explicit MangaFolderBatch(MangaModule& module) : module_(module) {}

  Awaitable<void> list_images(const ConnectionPtr& connection, FolderImagesRequest request);
  Awaitable<void> start(const ConnectionPtr& connection, MangaFolderRequest request);
  Awaitable<void> cancel(const ConnectionPtr& connection, MangaJobRequest request);

 private:
  struct Plan {
    std::optional<std::filesystem::path> output;
    std::vector<std::filesystem::path> images;
  };
  struct Tally {
    int succeeded = 0;
    int failed = 0;
    bool cancelled = false;
    // The texts and translations of the pages done, newest last, as many as
    // the context settings show the next page.
    std::deque<std::vector<ContextPair>> earlier_pages{};
  };

  // Empty when the batch may start (with `plan` filled in), else the refusal.
  Refusal check(const MangaFolderRequest& request, Plan& plan) const;
  Awaitable<void> run(JobPtr job, MangaFolderRequest request, Plan plan);
  Awaitable<void> run_page(const JobPtr& job, const MangaFolderRequest& request, const Plan& plan,
                           int index, Tally& tally);
  // Keeps a finished page's texts as context for the next pages.
  void remember_page(const PageDocument& document, Tally& tally) const;
  Awaitable<void> finish(const JobPtr& job, const MangaFolderRequest& request, int total,
                         const Tally& tally);
  std::optional<std::filesystem::path> resolve_folder(const std::string& folder_path) const;

  MangaModule& module_;
};

}  // namespace pw
