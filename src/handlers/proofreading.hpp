#pragma once

#include "handlers/job_support.hpp"
#include "handlers/manga_module.hpp"
#include "handlers/manga_volume_jobs.hpp"
#include "handlers/requests.hpp"
#include "server/connection.hpp"

namespace pw {

class ProofreadWork;

// Proofreading outside the workbench: the script of a page, a folder of
// pages, a volume or a book written beside it, corrections imported back (pages typeset
// again, a book's outputs written again, the translation memory told), and
// one word replaced across a whole work. Changes to pages go through the
// module's job gate, like the page editor's.
class Proofreading {
 public:
  Proofreading(MangaModule& module, std::shared_ptr<VolumeLibrary> volumes,
               MangaVolumeJobs& volume_jobs)
      : module_(module),
        volumes_(std::move(volumes)),
        volume_jobs_(volume_jobs),
        workspace_(module.workspace_root(), module.files_dir()) {}

  Awaitable<void> export_script(const ConnectionPtr& connection, ExportScriptRequest request);
  Awaitable<void> import_script(const ConnectionPtr& connection, ImportScriptRequest request);
  Awaitable<void> replace_in_translations(const ConnectionPtr& connection,
                                          ReplaceInTranslationsRequest request);

 private:
  // Why changing the work at `path` must wait, or an empty refusal.
  Refusal busy_refusal(const std::filesystem::path& path) const;
  // The work at `path`: a volume (a comic EPUB only once translated as
  // one), else as ProofreadWork::load finds it. Blocking.
  ProofreadWork load(const std::filesystem::path& path) const;
  // Writes the changed pages (typeset again by `pipeline`, when there is
  // one) or the book's progress and outputs; returns the pages typeset.
  // Blocking.
  int save(ProofreadWork& work, const std::shared_ptr<PagePipeline>& pipeline) const;
  // Tells the translation memory each correction (text, new translation). Blocking.
  void remember(ProofreadWork& work,
                const std::vector<std::pair<std::string, std::string>>& corrections) const;
  // Runs `work` (giving the reply) on a worker, through the job gate when
  // `gated`, and sends the reply or its failure as `type` with an error.
  template <class Work>
  Awaitable<void> run(const ConnectionPtr& connection, const char* type, const Json& path,
                      bool gated, Work work);

  MangaModule& module_;
  std::shared_ptr<VolumeLibrary> volumes_;
  MangaVolumeJobs& volume_jobs_;
  jobs::Workspace workspace_;
};

}  // namespace pw
