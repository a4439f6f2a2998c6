#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/replies.hpp"
#include "handlers/manga_module.hpp"
#include "handlers/requests.hpp"
#include "server/connection.hpp"
#include "volumes/volume_library.hpp"
#include "volumes/volume_progress.hpp"

namespace pw {

// Translating volumes: one at a time, the others queued in the order they
// came; page after page in reading order, each saved to the work folder
// beside the volume before it is reported (so a paused or killed run goes
// on where it stopped), then the translated volume written whole. Also a
// volume's status, and writing its output again after an edit.
class MangaVolumeJobs {
 public:
  MangaVolumeJobs(MangaModule& module, std::shared_ptr<VolumeLibrary> library);

  Awaitable<void> start(const ConnectionPtr& connection, TranslateVolumeRequest request);
  // Removes a queued volume, or pauses a running one (its progress stays).
  Awaitable<void> cancel(const ConnectionPtr& connection, MangaJobRequest request);
  Awaitable<void> get_status(const ConnectionPtr& connection, VolumePathRequest request);
  Awaitable<void> rebuild(const ConnectionPtr& connection, RebuildVolumeRequest request);

  // Writes again every output of `file` that exists, from its finished
  // pages (after they were corrected); blocking.
  void rewrite_outputs(const std::filesystem::path& file) const;
  // Whether a run of `file` is under way or queued.
  bool busy(const std::filesystem::path& file) const { return job_on(file) != nullptr; }

 private:
  struct Plan {
    TranslateVolumeRequest request;
    std::filesystem::path file;
  };
  // What became of one page.
  struct PageOutcome {
    bool changed = false;
    int text_blocks = 0;
  };

  // Empty when the volume may start or queue (`file` filled in), else the refusal.
  Refusal check(const TranslateVolumeRequest& request, std::filesystem::path& file) const;
  Awaitable<void> run(JobPtr job, Plan plan);
  // Waits until no other volume runs; a queued job hears its place in the
  // queue. `has_turn` is set the moment the turn is taken, so that a
  // cancellation at any later await still gives it back.
  Awaitable<void> wait_turn(const JobPtr& job, bool& has_turn);
  Awaitable<void> announce_queue();
  // Translates every page not done yet; false when the job was asked to stop.
  Awaitable<bool> translate_pages(const JobPtr& job, const Plan& plan,
                                  const std::shared_ptr<const VolumeReader>& volume,
                                  VolumeProgress& progress);
  // One page, saved in the work folder; throws PipelineCancelledError when stopped.
  PageOutcome translate_page(RunningJob& job, const Plan& plan, const VolumeReader& volume,
                             VolumeProgress& progress, std::size_t index,
                             const MangaModule::Components& components) const;
  // The texts of the finished pages before `index`, oldest first, as many
  // as the context settings show a page.
  std::vector<ContextPair> earlier_pages(const VolumeProgress& progress, std::size_t index) const;
  // Writes the translated volume from the finished pages; blocking.
  void write_output(const std::filesystem::path& file, const std::filesystem::path& output,
                    const std::string& format, const VolumeProgress& progress,
                    const std::string& target_lang) const;
  // The running or queued job translating `file`.
  JobPtr job_on(const std::filesystem::path& file) const;

  MangaModule& module_;
  std::shared_ptr<VolumeLibrary> library_;
  AsyncSemaphore turn_;          // held by the volume that runs
  std::vector<JobPtr> waiting_;  // queued volumes, first first
};

}  // namespace pw
