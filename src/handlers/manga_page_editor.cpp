/*
 * Serves editing requests on one manga page: an image file in the workspace, a page of a volume,
 * or an inline page sent with its document. A handler first resolves its request into an
 * EditTarget, which holds either the page's location or a refusal, and then packs the blocking
 * part into a `work` lambda for a worker thread. Requests that edit, detect or translate go
 * through run_edit, which checks the module's state, waits at the job gate and turns a failure
 * into manga_page_error; reading the stored document skips the gate. Inside the work, document_of
 * supplies the page document and output_for decides where results and drawn masks live. The
 * retranslation handlers also share one translator adapter, which they set up afresh while holding
 * the gate.
 */
#include "handlers/manga_page_editor.hpp"

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "documents/output_names.hpp"
#include "handlers/gate_hold.hpp"
#include "handlers/job_support.hpp"
#include "handlers/manga_replies.hpp"
#include "handlers/manga_volumes.hpp"
#include "handlers/page_documents.hpp"
#include "manga/folder_images.hpp"
#include "page_common/base64.hpp"
#include "page_common/errors.hpp"
#include "volumes/volume_progress.hpp"

namespace pw {

namespace fs = std::filesystem;
using namespace manga;

namespace {

// Keeps the code that a coded exception carries, with `internal` as the fallback for the others.
Refusal refusal_of(const std::exception& error) {
  return Refusal{error.what(), code_of(error, ErrorCode::internal)};
}

// Called from inside the worker lambdas, so the exception reaches run_edit and becomes an error
// reply. It never returns, which lets callers use it as a guard in front of a pointer they go on
// to dereference.
[[noreturn]] void throw_not_loaded(const char* what) {
  throw CodedError(ErrorCode::not_loaded, what);
}

// The block an editing request names (an integer, checked before), which
// must be on the page.
std::size_t block_index(const PageDocument& page, const Json& index) {
  // Read as signed so that a negative index is caught before the cast to size_t could turn it into
  // a huge one. With 3 blocks, 0 to 2 pass, while 3 gives "No block 3 on this page (it has 3)".
  const long long value = index.get<long long>();
  if (value < 0 || value >= static_cast<long long>(page.blocks.size()))
    throw PageDocumentError("No block " + std::to_string(value) + " on this page (it has " +
                            std::to_string(page.blocks.size()) + ")");
  return static_cast<std::size_t>(value);
}

}  // namespace

// `running` is accepted beside `ready` because a page job under way only makes the edit wait its
// turn at the gate. The folder batch is tested first, so its busy reply wins over the state
// message.
Refusal MangaPageEditor::editing_refusal() const {
  if (module_.folder_batch())
    return {"Manga module is busy with a folder batch job", ErrorCode::busy};
  if (module_.state() != MangaState::ready && module_.state() != MangaState::running)
    return {"Manga module is not ready (current state: " +
                std::string(state_name(module_.state())) + ")",
            ErrorCode::not_loaded};
  return {};
}

// A problem with the document, the address or the path is stored in `refusal`, so the caller can
// still send a reply that names the page. A volume address overrides `file_path`. At most one of
// `source` and `volume` gets set, and only after its checks have passed, so callers must look at
// `refusal` before using either.
MangaPageEditor::EditTarget MangaPageEditor::edit_target(
    const std::string& file_path, const std::optional<Json>& page,
    const std::optional<VolumePageAddress>& volume_page, const char* index_member) const {
  EditTarget target{.file_path = file_path, .index_member = index_member};
  if (page) {
    try {
      target.document = PageDocument::from_json(*page);
      // The document's own source path only fills in for a missing file_path, and it then goes
      // through the same workspace checks below as a path from the request.
      if (target.file_path.empty() && !volume_page) target.file_path = target.document->source_path;
    } catch (const PageDocumentError& e) {
      target.refusal = {e.what(), e.code()};
      return target;
    }
  }
  if (volume_page) {
    target.file_path = volume_page->volume;
    const VolumeTarget volume = resolve_volume(module_, volume_page->volume);
    const Json& index = volume_page->index;
    if (!volume.refusal.empty())
      target.refusal = volume.refusal;
    else if (!index.is_number_integer() || index.get<long long>() < 0)
      target.refusal = {std::string("The page's '") + index_member + "' must be an integer from 0",
                        ErrorCode::bad_request};
    else {
      // Set only once both the volume and the index are accepted. A refused target therefore
      // reports in_volume() as false, and its error reply carries the file path alone. The upper
      // bound of the index is not known here; finished_volume_page and original_of check it.
      target.volume = volume.file;
      target.page_index = index.get<std::size_t>();
    }
    return target;
  }
  if (target.file_path.empty()) {
    // A document without any path is an inline page: it goes on with no refusal, no source and no
    // volume.
    if (!target.document) target.refusal = {"No file_path provided", ErrorCode::bad_request};
    return target;
  }
  const ContainedPath resolved =
      resolve_within(module_.workspace_root(), target.file_path, module_.resolved_files());
  // The error_code overload keeps a filesystem error from throwing; such a path is reported as not
  // found.
  std::error_code ec;
  if (!resolved.path || !resolved.inside)
    target.refusal = {"Invalid file path", ErrorCode::path_outside};
  else if (!fs::is_regular_file(*resolved.path, ec))
    target.refusal = {"File not found", ErrorCode::not_found};
  else if (!has_extension_in(*resolved.path, IMAGE_EXTENSIONS))
    target.refusal = {"Only image files are supported", ErrorCode::unsupported_type};
  else
    target.source = *resolved.path;
  return target;
}

// The page's index goes back under the name the request used for it. Handlers that also address a
// block pass "page_index", because "index" is the block's number there: block 2 of page 4 is
// answered with page_index 4 and index 2.
Json MangaPageEditor::reply_of(const char* type, const EditTarget& target) const {
  Json reply = message_of(type);
  reply["file_path"] = target.file_path;
  if (target.in_volume()) {
    reply["volume"] = target.file_path;
    reply[target.index_member] = target.page_index;
  }
  return reply;
}

Json MangaPageEditor::page_error(const EditTarget& target, const Refusal& error) const {
  Json reply = reply_of("manga_page_error", target);
  set_error(reply, error);
  return reply;
}

// Pages marked `unchanged` count as finished too, since the run has dealt with them and a page
// document is expected for them.
VolumeProgress MangaPageEditor::finished_volume_page(const EditTarget& target) {
  std::optional<VolumeProgress> progress = VolumeProgress::find(target.volume);
  const auto done = [&] {
    const VolumePageStatus status = progress->status(target.page_index);
    return status == VolumePageStatus::translated || status == VolumePageStatus::unchanged;
  };
  // The order of these tests matters: `done` dereferences the progress and asks for the page's
  // status, so the record must exist and the index must be in range before it is called.
  if (!progress || target.page_index >= progress->total() || !done())
    throw PageDocumentError("This page has no page document yet: translate the volume first",
                            ErrorCode::not_found);
  return std::move(*progress);
}

// Picks the document in a fixed order: the one sent with the request, then the one stored for the
// workspace file or the volume's page. An inline page always has a sent document, because
// edit_target refuses a request with neither path nor document.
PageDocument MangaPageEditor::document_of(const EditTarget& target) const {
  // Called for its exception alone. It runs even when the request brought a document, so a page
  // that no run has finished cannot be edited by sending one.
  if (target.in_volume()) (void)finished_volume_page(target);
  if (target.document) return *target.document;
  if (!target.in_volume()) return read_page_document(target.source);
  const fs::path file = volume_page_document_file(target.volume, target.page_index);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    throw PageDocumentError("This page has no page document yet: translate the volume first",
                            ErrorCode::not_found);
  const std::optional<Json> json = parse_message(read_file(file));
  if (!json) throw PageDocumentError("The page document of this page is not valid JSON");
  return PageDocument::from_json(*json);
}

// For a volume's page, an inline image in the request is ignored in favour of the page inside the
// volume.
std::string MangaPageEditor::original_of(const EditTarget& target,
                                         const std::string& image_base64) const {
  if (!target.in_volume()) return image_base64;
  const std::shared_ptr<const VolumeReader> volume = volumes_->open(target.volume);
  // This compares with the volume's own page count, whereas finished_volume_page compares with the
  // count in the progress record.
  if (target.page_index >= volume->pages().size())
    throw PageDocumentError("No page " + std::to_string(target.page_index) +
                                " in this volume (it has " +
                                std::to_string(volume->pages().size()) + ")",
                            ErrorCode::not_found);
  return base64_encode(volume->page_bytes(target.page_index));
}

// `connection` and `target` are references that must outlive each suspension here, so a handler
// has to co_await this call directly while its own copies are alive. The gate stays held until the
// reply has been sent.
template <class Work>
Awaitable<void> MangaPageEditor::run_edit(const ConnectionPtr& connection, const EditTarget& target,
                                          Work work) {
  // Checked before queueing so that a request that cannot succeed is answered at once. A fault in
  // the request itself takes precedence over the state of the module.
  Refusal refusal = target.refusal.empty() ? editing_refusal() : target.refusal;
  if (!refusal.empty()) {
    co_await MangaModule::send(connection, page_error(target, refusal));
    co_return;
  }
  co_await module_.job_gate().acquire();
  GateHold hold(module_.job_gate());
  Json reply;
  try {
    // A batch may have begun, or the module gone, while this request waited.
    if (const Refusal late = editing_refusal(); !late.empty())
      throw PageDocumentError(late.text, late.code);
    reply = co_await on_worker(work);
  } catch (const std::exception& e) {
    // The error is only stored here and sent after the block, because C++ does not allow co_await
    // inside a catch handler.
    reply = page_error(target, refusal_of(e));
  }
  co_await MangaModule::send(connection, reply);
}

// No document is passed to edit_target, so document_of reads the stored one, and a request without
// any path is refused.
Awaitable<void> MangaPageEditor::get_page(const ConnectionPtr& connection,
                                          MangaPageRequest request) {
  // Only a read: no gate, and it works while the module is not loaded.
  const EditTarget target = edit_target(request.file_path, std::nullopt, request.volume_page);
  if (!target.refusal.empty()) {
    co_await MangaModule::send(connection, page_error(target, target.refusal));
    co_return;
  }
  Json reply;
  try {
    auto work = [this, target] {
      Json answer = reply_of("manga_page", target);
      answer["page"] = document_of(target).to_json();
      return answer;
    };
    reply = co_await on_worker(work);
  } catch (const std::exception& e) {
    reply = page_error(target, refusal_of(e));
  }
  co_await MangaModule::send(connection, reply);
}

// Needs a target with a source or a volume; both callers rule out an inline page first.
fs::path MangaPageEditor::output_for(const EditTarget& target, const PageDocument& page) const {
  if (target.in_volume()) return volume_page_file(target.volume, target.page_index);
  return page_output_of(module_.workspace_root(), module_.resolved_files(), target.source, page);
}

// `page.mask` only tells whether masks were drawn. If the file itself is gone, the result is
// empty, just as for a page without masks.
std::string MangaPageEditor::mask_file_of(const EditTarget& target,
                                          const PageDocument& page) const {
  // Only the name beside the output is ever read, whatever the document says.
  if ((target.source.empty() && !target.in_volume()) || page.mask.empty()) return {};
  const fs::path file = page_mask_path(output_for(target, page));
  std::error_code ec;
  return fs::is_regular_file(file, ec) ? read_file(file) : std::string();
}

Awaitable<void> MangaPageEditor::render_page(const ConnectionPtr& connection,
                                             RenderMangaPageRequest request) {
  EditTarget target = edit_target(request.file_path, request.page, request.volume_page);
  // A problem found in the request's other fields is reported only when the target itself raised
  // none.
  if (target.refusal.empty() && !request.refusal.empty())
    target.refusal = {request.refusal, ErrorCode::bad_request};
  // A job keeps the path it was started with, so that path is resolved again and compared as a
  // file; two spellings of the same volume still match.
  if (target.in_volume())
    for (const JobPtr& job : module_.jobs().of_kind(JobKind::manga_volume))
      if (resolve_volume(module_, job->path()).file == target.volume) target.volume_running = true;
  // The copied shared_ptr keeps the pipeline alive until the work ends, even if the module drops
  // its own meanwhile.
  const std::shared_ptr<PagePipeline> pipeline = module_.components().pipeline;
  auto work = [this, target, request, pipeline] {
    if (!pipeline) throw_not_loaded("Manga processing resources are not loaded");
    const fs::path& source = target.source;
    PageDocument page = document_of(target);
    // Sent blocks replace the document's whole list; they are not merged with it, so a block left
    // out of the request is gone from the page.
    if (request.blocks) page.blocks = blocks_from_json(*request.blocks, page.width, page.height);
    // The stored mask bytes and the newly drawn edits go into the render together. `masks.file` is
    // read again afterwards, when it is written back to disk.
    DrawnMasks masks{.file = mask_file_of(target, page), .edits = request.masks};
    std::string jpeg =
        pipeline->render_page(source, original_of(target, request.image_base64), page, masks);
    if (!source.empty() || target.in_volume()) {
      // Makes the saved document name the file that was really rendered, whatever source the sent
      // document claimed.
      if (!source.empty()) page.source_path = relative_to(module_.resolved_root(), source);
      const fs::path output = output_for(target, page);
      if (!request.masks.empty()) {
        // The mask file is written before the page outputs, so the saved document does not name a
        // mask that is not there yet. Only the bare file name is recorded, as mask_file_of derives
        // the location from the output.
        write_file_atomically(page_mask_path(output), masks.file);
        page.mask = page_mask_path(output).filename().string();
      }
      // Has to run before the reply is built, which reads `page.output_path` and the page
      // afterwards.
      module_.write_page_outputs(output, jpeg, page);
      // A page left as it was (no text found) now has a finished image. A
      // run under way keeps the progress file to itself; its output takes
      // the image all the same.
      if (target.in_volume() && !target.volume_running) {
        // The progress is loaded again rather than kept from document_of, so the mark is applied
        // to the record as it stands after the render.
        VolumeProgress progress = finished_volume_page(target);
        if (progress.status(target.page_index) != VolumePageStatus::translated)
          progress.mark(target.page_index, VolumePageStatus::translated);
      }
    } else {
      // An inline page keeps no mask file: its drawn masks served this render only.
      for (PageBlock& block : page.blocks) block.mask_edited = false;
    }
    Json answer = reply_of("manga_page_rendered", target);
    answer["output_path"] = page.output_path;
    answer["image"] = base64_encode(jpeg);
    answer["page"] = page.to_json();
    return answer;
  };
  co_await run_edit(connection, target, work);
}

Awaitable<void> MangaPageEditor::get_mask(const ConnectionPtr& connection,
                                          MangaPageMaskRequest request) {
  EditTarget target =
      edit_target(request.file_path, request.page, request.volume_page, "page_index");
  // block_index relies on this check when it reads the value as an integer. Making it here refuses
  // a bad request before it queues at the gate.
  if (target.refusal.empty() && !request.index.is_number_integer())
    target.refusal = {"The block index must be an integer", ErrorCode::bad_request};
  const std::shared_ptr<PagePipeline> pipeline = module_.components().pipeline;
  auto work = [this, target, request, pipeline] {
    if (!pipeline) throw_not_loaded("Manga processing resources are not loaded");
    const PageDocument page = document_of(target);
    // The block is checked before the original is fetched, so a wrong index costs no read of the
    // volume.
    const std::size_t index = block_index(page, request.index);
    const BlockMaskImage mask =
        pipeline->block_mask(target.source, original_of(target, request.image_base64), page, index,
                             mask_file_of(target, page));
    Json answer = reply_of("manga_page_mask", target);
    answer["index"] = index;
    answer["area"] = Json::array({mask.area.x1, mask.area.y1, mask.area.x2, mask.area.y2});
    answer["mask"] = base64_encode(mask.png);
    answer["edited"] = mask.edited;
    return answer;
  };
  co_await run_edit(connection, target, work);
}

Awaitable<void> MangaPageEditor::detect_page(const ConnectionPtr& connection,
                                             MangaPageRequest request) {
  // Works on workspace images alone: with neither document nor volume address passed, an empty
  // file_path is refused, and `source` is set by the time the work runs.
  const EditTarget target = edit_target(request.file_path, std::nullopt);
  const MangaModule::Components components = module_.components();
  auto work = [target, components] {
    if (!components.pipeline) throw_not_loaded("Manga processing resources are not loaded");
    const DetectedPageBoxes detected = components.pipeline->detect_page(target.source);
    Json answer = message_of("manga_page_boxes");
    answer["file_path"] = target.file_path;
    answer["boxes"] = Json::array();
    answer["blocks"] = Json::array();
    // Both arrays are filled in step, so boxes[i] is the same rectangle as blocks[i].box.
    for (const PageBlock& block : detected.blocks) {
      const Box& b = block.box;
      answer["boxes"].push_back(Json::array({b.x1, b.y1, b.x2, b.y2}));
      answer["blocks"].push_back(Json{{"box", Json::array({b.x1, b.y1, b.x2, b.y2})},
                                      {"order", block.order},
                                      {"panel", block.panel},
                                      {"role", role_name(block.role)}});
    }
    answer["width"] = detected.width;
    answer["height"] = detected.height;
    return answer;
  };
  co_await run_edit(connection, target, work);
}

// An empty `translator` stands for the active shared backend, which must then be loaded. A backend
// given by name is not checked here. An earlier refusal is kept.
void MangaPageEditor::require_translator(EditTarget& target, const std::string& translator) const {
  if (target.refusal.empty() && translator.empty() &&
      !active_backend_loaded(module_.registry().get_status()))
    target.refusal = {"No active shared translator backend is loaded", ErrorCode::not_loaded};
}

// The adapter is one shared object changed in place, so this must be called with the job gate
// held. The returned reference points into `components`, which the caller has to keep alive while
// using it.
SharedTranslatorAdapter& MangaPageEditor::adapter_for(const MangaModule::Components& components,
                                                      const PageDocument& page,
                                                      const EditTarget& target,
                                                      const std::string& translator) {
  if (!components.adapter) throw_not_loaded("Shared translator adapter is not loaded");
  const auto [source_name, target_name] = language_names(page.source_lang, page.target_lang);
  SharedTranslatorAdapter& adapter = *components.adapter;
  adapter.source_lang = source_name;
  adapter.target_lang = target_name;
  adapter.backend_name = translator;
  // An inline page has an empty source and so gives an empty folder.
  adapter.folder = target.in_volume() ? target.volume.parent_path() : target.source.parent_path();
  // Drops the lines of whichever page used the adapter before, so they do not count as context for
  // this one.
  adapter.context.clear();
  return adapter;
}

// Returns the new translation without saving it; the stored document stays as it is until the page
// is rendered with the change.
Awaitable<void> MangaPageEditor::retranslate_block(const ConnectionPtr& connection,
                                                   RetranslateBlockRequest request) {
  EditTarget target =
      edit_target(request.file_path, request.page, request.volume_page, "page_index");
  if (target.refusal.empty() && !request.index.is_number_integer())
    target.refusal = {"The block index must be an integer", ErrorCode::bad_request};
  require_translator(target, request.translator);
  const MangaModule::Components components = module_.components();
  auto work = [this, target, request, components] {
    const PageDocument page = document_of(target);
    const std::size_t index = block_index(page, request.index);
    const PageBlock& block = page.blocks[index];
    // Must come before the loop, because adapter_for clears the context that the loop fills. For
    // block 1 of three blocks with text, the context becomes blocks 0 and 2, in that order.
    SharedTranslatorAdapter& adapter = adapter_for(components, page, target, request.translator);
    // The rest of the page, as it reads now, is the block's context.
    for (std::size_t other = 0; other < page.blocks.size(); ++other)
      if (other != index && !page.blocks[other].text.empty())
        adapter.context.push_back({page.blocks[other].text, page.blocks[other].translation});
    Json answer = reply_of("manga_block_retranslated", target);
    answer["index"] = index;
    answer["translation"] =
        adapter.translate(request.text.value_or(block.text), adapter.target_lang);
    return answer;
  };
  co_await run_edit(connection, target, work);
}

// As with a single block, nothing is saved: the changed document goes back in the reply.
Awaitable<void> MangaPageEditor::retranslate_page(const ConnectionPtr& connection,
                                                  RetranslatePageRequest request) {
  EditTarget target =
      edit_target(request.file_path, request.page, request.volume_page, "page_index");
  require_translator(target, request.translator);
  const MangaModule::Components components = module_.components();
  auto work = [this, target, request, components] {
    PageDocument page = document_of(target);
    SharedTranslatorAdapter& adapter = adapter_for(components, page, target, request.translator);
    // The page goes as one batch in its edited order; blocks left as drawn
    // and blocks without text keep what they have.
    std::vector<std::size_t> wanted;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < page.blocks.size(); ++i) {
      const PageBlock& block = page.blocks[i];
      // `wanted` remembers which block each text came from. If block 1 of four has no text and the
      // others qualify, `wanted` is 0, 2, 3 and the second translation belongs to block 2.
      if (block.text.empty() || left_as_drawn(block.role, page.translate_outside)) continue;
      wanted.push_back(i);
      texts.push_back(block.text);
    }
    // With nothing to translate, the empty list stands in for the result and the translator is not
    // called.
    const std::vector<std::string> translations =
        texts.empty() ? texts : adapter.translate(texts, adapter.target_lang);
    // Bounded by both lists: if fewer translations come back than were asked for, the remaining
    // blocks keep their old ones.
    for (std::size_t k = 0; k < wanted.size() && k < translations.size(); ++k)
      page.blocks[wanted[k]].translation = translations[k];
    Json answer = reply_of("manga_page_retranslated", target);
    answer["page"] = page.to_json();
    return answer;
  };
  co_await run_edit(connection, target, work);
}

}  // namespace pw
