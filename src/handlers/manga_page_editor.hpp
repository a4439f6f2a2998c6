#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/replies.hpp"
#include "handlers/manga_module.hpp"
#include "handlers/requests.hpp"
#include "page/page_document.hpp"
#include "server/connection.hpp"
#include "volumes/volume_library.hpp"
#include "volumes/volume_progress.hpp"

namespace pw {

// Editing a translated page: its page document, typesetting it again,
// detecting its boxes and translating one block again. One request at a time
// through the module's job gate, refused during a folder batch.
class MangaPageEditor {
 public:
  MangaPageEditor(MangaModule& module, std::shared_ptr<VolumeLibrary> volumes)
      : module_(module), volumes_(std::move(volumes)) {}

  Awaitable<void> get_page(const ConnectionPtr& connection, MangaPageRequest request);
  Awaitable<void> render_page(const ConnectionPtr& connection, RenderMangaPageRequest request);
  Awaitable<void> detect_page(const ConnectionPtr& connection, MangaPageRequest request);
  // The text mask of one block, for drawing on.
  Awaitable<void> get_mask(const ConnectionPtr& connection, MangaPageMaskRequest request);
  Awaitable<void> retranslate_block(const ConnectionPtr& connection,
                                    RetranslateBlockRequest request);
  // Every block again, in the document's order, as one page.
  Awaitable<void> retranslate_page(const ConnectionPtr& connection, RetranslatePageRequest request);

 private:
  // What an editing request is about: the page's workspace file (from
  // `file_path`, else the sent document's source), or a volume's page, and
  // the sent document.
  struct EditTarget {
    std::string file_path;
    std::filesystem::path source{};  // empty for an inline page and a volume's page
    std::optional<PageDocument> document{};
    Refusal refusal{};                   // non-empty when the request is refused
    std::filesystem::path volume{};      // a volume's page: the volume...
    std::size_t page_index = 0;          // ...and the page
    const char* index_member = "index";  // how the request named the page's index
    bool volume_running = false;         // a run of the volume is under way
    bool in_volume() const { return !volume.empty(); }
  };
  EditTarget edit_target(const std::string& file_path, const std::optional<Json>& page,
                         const std::optional<VolumePageAddress>& volume_page = std::nullopt,
                         const char* index_member = "index") const;
  // A reply naming the page as the request did.
  Json reply_of(const char* type, const EditTarget& target) const;
  Json page_error(const EditTarget& target, const Refusal& error) const;
  // The page document of any target; blocking.
  PageDocument document_of(const EditTarget& target) const;
  // The progress of a volume's page that a run has finished (this volume's,
  // not another's of the same name); throws otherwise. Blocking.
  static VolumeProgress finished_volume_page(const EditTarget& target);
  // The original page as base64 for the pipeline: a volume's page read from
  // it, else the request's inline image; blocking.
  std::string original_of(const EditTarget& target, const std::string& image_base64) const;
  // Where the finished page goes and its drawn masks live.
  std::filesystem::path output_for(const EditTarget& target, const PageDocument& page) const;
  // Empty when an editing request may go ahead, else the refusal.
  Refusal editing_refusal() const;
  // Refuses or queues on the job gate, then runs `work` (giving the reply)
  // on a worker and sends its reply, or its failure as manga_page_error.
  template <class Work>
  Awaitable<void> run_edit(const ConnectionPtr& connection, const EditTarget& target, Work work);
  // The bytes of the page's drawn masks, or empty when it has none.
  std::string mask_file_of(const EditTarget& target, const PageDocument& page) const;
  // Refuses a translation without an engine to do it.
  void require_translator(EditTarget& target, const std::string& translator) const;
  // Points the page adapter at the page's languages, engine and folder.
  static SharedTranslatorAdapter& adapter_for(const MangaModule::Components& components,
                                              const PageDocument& page, const EditTarget& target,
                                              const std::string& translator);

  MangaModule& module_;
  std::shared_ptr<VolumeLibrary> volumes_;
};

}  // namespace pw
