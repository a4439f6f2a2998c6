/*
 * Declares the entry points for manga messages and keeps the parts from which their manager is
 * built later. Handlers, the status report and the private accessor all lead to that one manager,
 * while the job registry can be shared with code outside.
 */
#pragma once

#include <filesystem>
#include <memory>

#include "core/async.hpp"
#include "core/json.hpp"
#include "handlers/manga_service.hpp"
#include "server/connection.hpp"
#include "translators/translator_registry.hpp"

namespace pw {

// The manga messages: each hands its request to the manager,
// created on the first message that reaches it (a disconnect alone never does).
class MangaDispatcher {
 public:
  // The default creates a fresh registry for each dispatcher. To have manga jobs listed together
  // with other kinds, pass the registry those use.
  MangaDispatcher(TranslatorRegistry& registry, RequestPool& request_pool,
                  std::filesystem::path workspace_root, std::filesystem::path files_dir,
                  std::shared_ptr<JobRegistry> jobs = std::make_shared<JobRegistry>(),
                  PagePipelineFactory make_pipeline = page_module_factory());
  ~MangaDispatcher();

  Awaitable<void> get_status(const ConnectionPtr& connection);
  Awaitable<void> load(const ConnectionPtr& connection, LoadMangaRequest request);
  Awaitable<void> unload(const ConnectionPtr& connection, UnloadMangaRequest request);
  Awaitable<void> translate_image(const ConnectionPtr& connection, MangaImageRequest request);
  Awaitable<void> cancel_image(const ConnectionPtr& connection, MangaJobRequest request);
  Awaitable<void> list_folder_images(const ConnectionPtr& connection, FolderImagesRequest request);
  Awaitable<void> translate_folder(const ConnectionPtr& connection, MangaFolderRequest request);
  Awaitable<void> cancel_folder(const ConnectionPtr& connection, MangaJobRequest request);
  Awaitable<void> get_page(const ConnectionPtr& connection, MangaPageRequest request);
  Awaitable<void> render_page(const ConnectionPtr& connection, RenderMangaPageRequest request);
  Awaitable<void> detect_page(const ConnectionPtr& connection, MangaPageRequest request);
  Awaitable<void> retranslate_block(const ConnectionPtr& connection,
                                    RetranslateBlockRequest request);
  // The module's status report (the members of `manga_module_status`).
  Json status_report(const ConnectionPtr& connection) {
    // Returns the report to the caller instead of sending it as get_status() does, and also builds
    // the manager if there is none.
    return manager_for(connection).get_status();
  }
  // Null until a handler or status_report() has run, so check before use; unlike manager_for(), it
  // creates nothing.
  MangaModuleManager* manager() const { return manager_.get(); }
  const std::shared_ptr<JobRegistry>& jobs() const { return jobs_; }

 private:
  MangaModuleManager& manager_for(const ConnectionPtr& connection);

  TranslatorRegistry& registry_;
  RequestPool& request_pool_;
  std::shared_ptr<JobRegistry> jobs_;
  std::filesystem::path workspace_root_;
  std::filesystem::path files_dir_;
  PagePipelineFactory make_pipeline_;
  // Declared last and so destroyed first, while the job registry, paths and factory above still
  // exist.
  std::unique_ptr<MangaModuleManager> manager_;
};

}  // namespace pw
