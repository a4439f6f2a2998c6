#include "handlers/manga_dispatcher.hpp"

#include "handlers/manga_replies.hpp"

namespace pw {

namespace fs = std::filesystem;
using namespace manga;

MangaDispatcher::MangaDispatcher(TranslatorRegistry& registry, fs::path workspace_root,
                                 fs::path files_dir)
    : registry_(registry),
      workspace_root_(std::move(workspace_root)),
      files_dir_(std::move(files_dir)) {}

MangaDispatcher::~MangaDispatcher() = default;

MangaModuleManager& MangaDispatcher::manager_for(const ConnectionPtr& connection) {
  if (!manager_)
    manager_ = std::make_unique<MangaModuleManager>(connection->executor(), registry_,
                                                    workspace_root_, files_dir_);
  return *manager_;
}

Awaitable<void> MangaDispatcher::get_status(const ConnectionPtr& connection, const Json&) {
  co_await manager_for(connection).send_status(connection);
}

Awaitable<void> MangaDispatcher::load(const ConnectionPtr& connection, const Json& message) {
  const std::string ocr_lang = text_of(message, "ocr_lang");
  const std::string source = ocr_lang.empty() ? text_of(message, "source_lang") : ocr_lang;
  co_await manager_for(connection).load(connection, source, text_of(message, "target_lang"));
}

Awaitable<void> MangaDispatcher::unload(const ConnectionPtr& connection, const Json& message) {
  co_await manager_for(connection).unload(connection, flag_of(message, "force"));
}

Awaitable<void> MangaDispatcher::translate_image(const ConnectionPtr& connection,
                                                 const Json& message) {
  co_await manager_for(connection).start_translation(connection, message);
}

Awaitable<void> MangaDispatcher::cancel_image(const ConnectionPtr& connection,
                                              const Json& message) {
  co_await manager_for(connection)
      .cancel_translation(connection, trimmed(text_of(message, "job_id")));
}

Awaitable<void> MangaDispatcher::list_folder_images(const ConnectionPtr& connection,
                                                    const Json& message) {
  co_await manager_for(connection).list_folder_images(connection, message);
}

Awaitable<void> MangaDispatcher::translate_folder(const ConnectionPtr& connection,
                                                  const Json& message) {
  manager_for(connection).start_folder_batch(connection, message);
  co_return;
}

Awaitable<void> MangaDispatcher::cancel_folder(const ConnectionPtr& connection,
                                               const Json& message) {
  co_await manager_for(connection).cancel_folder_translation(connection, message);
}

Awaitable<void> MangaDispatcher::on_disconnect(const ConnectionPtr& connection) {
  if (manager_) co_await manager_->cleanup_client(connection);
}

}  // namespace pw
