#pragma once

#include <memory>

#include "handlers/epub_jobs.hpp"
#include "handlers/job_registry.hpp"
#include "handlers/manga_folder_batch.hpp"
#include "handlers/manga_module.hpp"
#include "handlers/manga_page_editor.hpp"
#include "handlers/manga_page_jobs.hpp"
#include "handlers/manga_volume_jobs.hpp"
#include "handlers/manga_volumes.hpp"
#include "handlers/proofreading.hpp"
#include "handlers/text_jobs.hpp"
#include "handlers/translation_aids.hpp"
#include "handlers/translation_control.hpp"
#include "handlers/workspace_files.hpp"
#include "server/message_table.hpp"

namespace pw {

// The manga family: the module and the parts that use it, living as long as
// one another.
struct MangaHandlers {
  MangaHandlers(Executor loop, TranslatorRegistry& registry, RequestPool& request_pool,
                const std::filesystem::path& workspace_root, const std::filesystem::path& files_dir,
                std::shared_ptr<JobRegistry> jobs,
                PagePipelineFactory make_pipeline = page_module_factory(),
                std::shared_ptr<VolumeLibrary> volume_library = std::make_shared<VolumeLibrary>())
      : job_registry(jobs),
        volume_library(std::move(volume_library)),
        module(std::move(loop), registry, request_pool, workspace_root, files_dir, std::move(jobs),
               std::move(make_pipeline)) {}

  const std::shared_ptr<JobRegistry>& jobs() const { return job_registry; }

  std::shared_ptr<JobRegistry> job_registry;
  std::shared_ptr<VolumeLibrary> volume_library;
  MangaModule module;
  MangaPageJobs pages{module};
  MangaFolderBatch folders{module};
  MangaPageEditor editor{module, volume_library};
  MangaVolumes volumes{module, volume_library};
  MangaVolumeJobs volume_jobs{module, volume_library};
  Proofreading proofreading{module, volume_library, volume_jobs};
};

// The handler families of the back end.
struct MessageHandlers {
  std::shared_ptr<TranslationControlDispatcher> translation;
  std::shared_ptr<TextJobsDispatcher> text;
  std::shared_ptr<EpubJobsDispatcher> epub;
  std::shared_ptr<MangaHandlers> manga;
  std::shared_ptr<WorkspaceFilesDispatcher> files{};  // optional
  std::shared_ptr<JobRegistry> jobs{};                // optional
  std::shared_ptr<TranslationAidsDispatcher> aids{};  // optional
};

struct Services;
// The families the application runs with.
MessageHandlers message_handlers(Services& services, Executor loop);

// Every incoming message type with its handler (`refresh` belongs to the
// router). Each family can be added alone, as tests do; a type added twice
// throws at start.
void add_translation_messages(MessageTable& table,
                              const std::shared_ptr<TranslationControlDispatcher>& handlers);
void add_text_messages(MessageTable& table, const std::shared_ptr<TextJobsDispatcher>& handlers);
void add_epub_messages(MessageTable& table, const std::shared_ptr<EpubJobsDispatcher>& handlers);
void add_manga_messages(MessageTable& table, const std::shared_ptr<MangaHandlers>& handlers);
void add_file_messages(MessageTable& table,
                       const std::shared_ptr<WorkspaceFilesDispatcher>& handlers);
// The jobs list, attaching, and what becomes of a closed connection's jobs.
void add_job_messages(MessageTable& table, const std::shared_ptr<JobRegistry>& handlers);
void add_translation_aids_messages(MessageTable& table,
                                   const std::shared_ptr<TranslationAidsDispatcher>& handlers);
MessageTable message_table(const MessageHandlers& handlers);

// A table of one family's messages.
MessageTable messages_of(const std::shared_ptr<TranslationControlDispatcher>& handlers);
MessageTable messages_of(const std::shared_ptr<TextJobsDispatcher>& handlers);
MessageTable messages_of(const std::shared_ptr<EpubJobsDispatcher>& handlers);
MessageTable messages_of(const std::shared_ptr<MangaHandlers>& handlers);
MessageTable messages_of(const std::shared_ptr<WorkspaceFilesDispatcher>& handlers);
MessageTable messages_of(const std::shared_ptr<TranslationAidsDispatcher>& handlers);

}  // namespace pw
