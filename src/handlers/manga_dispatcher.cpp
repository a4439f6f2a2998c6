/*
 * Forwards manga requests to one MangaModuleManager that is built on first use and then kept. Each
 * handler fetches it through manager_for() and awaits the matching call, passing along the
 * connection the request came from. Messages from different connections therefore meet in the same
 * manager, and results and errors are left to it: nothing is caught or answered here.
 */
#include "handlers/manga_dispatcher.hpp"

namespace pw {

namespace fs = std::filesystem;

// Only stores what the manager will need; no manager exists yet. The registry and the request pool
// are held by reference and must outlive the dispatcher.
MangaDispatcher::MangaDispatcher(TranslatorRegistry& registry, RequestPool& request_pool,
                                 fs::path workspace_root, fs::path files_dir,
                                 std::shared_ptr<JobRegistry> jobs,
                                 PagePipelineFactory make_pipeline)
    : registry_(registry),
      request_pool_(request_pool),
      jobs_(std::move(jobs)),
      workspace_root_(std::move(workspace_root)),
      files_dir_(std::move(files_dir)),
      make_pipeline_(std::move(make_pipeline)) {}

MangaDispatcher::~MangaDispatcher() = default;

// The first connection's executor serves the manager for its whole life, also for messages from
// other connections. The check and the creation take no lock, so calls must not run on several
// threads at once.
MangaModuleManager& MangaDispatcher::manager_for(const ConnectionPtr& connection) {
  if (!manager_)
    manager_ =
        std::make_unique<MangaModuleManager>(connection->executor(), registry_, request_pool_,
                                             workspace_root_, files_dir_, jobs_, make_pipeline_);
  return *manager_;
}

// Even a status query builds the manager when none exists.
Awaitable<void> MangaDispatcher::get_status(const ConnectionPtr& connection) {
  co_await manager_for(connection).send_status(connection);
}

Awaitable<void> MangaDispatcher::load(const ConnectionPtr& connection, LoadMangaRequest request) {
  co_await manager_for(connection).load(connection, request.source_lang, request.target_lang);
}

Awaitable<void> MangaDispatcher::unload(const ConnectionPtr& connection,
                                        UnloadMangaRequest request) {
  co_await manager_for(connection).unload(connection, request.force);
}

// The request is taken by value, so it lives in this coroutine's frame until it is moved on. The
// connection is only a reference, so the caller must keep it alive until the coroutine has
// finished.
Awaitable<void> MangaDispatcher::translate_image(const ConnectionPtr& connection,
                                                 MangaImageRequest request) {
  co_await manager_for(connection).start_translation(connection, std::move(request));
}

Awaitable<void> MangaDispatcher::cancel_image(const ConnectionPtr& connection,
                                              MangaJobRequest request) {
  co_await manager_for(connection).cancel_translation(connection, request.job_id);
}

Awaitable<void> MangaDispatcher::list_folder_images(const ConnectionPtr& connection,
                                                    FolderImagesRequest request) {
  co_await manager_for(connection).list_folder_images(connection, std::move(request));
}

Awaitable<void> MangaDispatcher::translate_folder(const ConnectionPtr& connection,
                                                  MangaFolderRequest request) {
  co_await manager_for(connection).start_folder_batch(connection, std::move(request));
}

// Takes the same request type as cancel_image() but reaches a different manager call, so a
// folder's job id has to come through here.
Awaitable<void> MangaDispatcher::cancel_folder(const ConnectionPtr& connection,
                                               MangaJobRequest request) {
  co_await manager_for(connection).cancel_folder_translation(connection, request.job_id);
}

Awaitable<void> MangaDispatcher::get_page(const ConnectionPtr& connection,
                                          MangaPageRequest request) {
  co_await manager_for(connection).get_manga_page(connection, std::move(request));
}

Awaitable<void> MangaDispatcher::render_page(const ConnectionPtr& connection,
                                             RenderMangaPageRequest request) {
  co_await manager_for(connection).render_manga_page(connection, std::move(request));
}

// Shares its request type with get_page(); only the manager call tells the two apart.
Awaitable<void> MangaDispatcher::detect_page(const ConnectionPtr& connection,
                                             MangaPageRequest request) {
  co_await manager_for(connection).detect_manga_page(connection, std::move(request));
}

Awaitable<void> MangaDispatcher::retranslate_block(const ConnectionPtr& connection,
                                                   RetranslateBlockRequest request) {
  co_await manager_for(connection).retranslate_block(connection, std::move(request));
}

}  // namespace pw
