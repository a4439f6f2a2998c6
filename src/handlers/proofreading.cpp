/*
 * Serves three requests on translated works: export a script, import a corrected one, and replace
 * text throughout. Each handler checks its request and sends a refusal at once, or builds a `work`
 * lambda that `run` executes on a worker and whose reply it sends. The lambda loads a fresh
 * ProofreadWork, gathers the changes, sets them in memory, then calls save and after it remember.
 * Requests that write first pass busy_refusal and then run behind the module's job gate; dry runs
 * and exports skip both.
 */
#include "handlers/proofreading.hpp"

#include <spdlog/spdlog.h>

#include <set>

#include "core/files.hpp"
#include "core/language_codes.hpp"
#include "core/text.hpp"
#include "core/utf32.hpp"
#include "documents/epub_progress.hpp"
#include "documents/output_names.hpp"
#include "documents/text_replace.hpp"
#include "handlers/gate_hold.hpp"
#include "handlers/page_documents.hpp"
#include "handlers/proofread_work.hpp"
#include "manga/folder_images.hpp"
#include "page_common/base64.hpp"
#include "volumes/volume_progress.hpp"
#include "volumes/volume_reader.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// Limits only the listed samples; the match count in the reply still covers the whole work.
constexpr std::size_t kPreviewMatches = 200;
constexpr std::size_t kPreviewContext = 30;  // code points each side of a match

// Two translations are the same when they differ only in blanks around them.
bool same_text(std::string_view a, std::string_view b) {
  return trim_unicode(a) == trim_unicode(b);
}

// Gives the script format by extension, whatever its case: "Part.TXT" becomes ".txt" and is looked
// up as "txt". A file without an extension has no format.
std::optional<ScriptFormat> format_of_file(const fs::path& file) {
  std::string extension = file.extension().string();
  // The cast to unsigned char is needed because tolower is undefined for negative char values,
  // which non-ASCII bytes can be.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension.empty() ? std::nullopt : script_format_named(extension.substr(1));
}

// <name>_script.<ext> beside the work: a folder's name, a file's stem.
fs::path script_path_for(const fs::path& work, ScriptFormat format) {
  std::error_code ec;
  // A folder keeps its full name, since stem would cut "ch1.5" down to "ch1"; a file "p01.png"
  // gives "p01".
  const std::string name =
      fs::is_directory(work, ec) ? work.filename().string() : work.stem().string();
  return work.parent_path() /
         (name + std::string(output_suffix::script) + "." + script_format_name(format));
}

// A refused request's reply: its own type with the error.
Awaitable<void> refuse(const ConnectionPtr& connection, const char* type, const Json& path,
                       const Refusal& refusal) {
  Json reply = message_of(type);
  reply["path"] = path;
  set_error(reply, refusal);
  co_await jobs::send_quietly(connection, reply);
}

}  // namespace

// Failures inside `work` become an error reply of the same type, so handlers can simply throw.
// `work` is taken by value and stays in the coroutine frame while the worker uses it.
template <class Work>
Awaitable<void> Proofreading::run(const ConnectionPtr& connection, const char* type,
                                  const Json& path, bool gated, Work work) {
  Json reply;
  try {
    if (gated) {
      co_await module_.job_gate().acquire();
      // Made only once the gate is acquired, and kept in this scope so that it spans the whole
      // worker run.
      GateHold hold(module_.job_gate());
      reply = co_await on_worker(work);
    } else {
      reply = co_await on_worker(work);
    }
  } catch (const std::exception& e) {
    // Only the reply is built here: C++ forbids co_await inside a catch handler, so the sending is
    // done after the block.
    reply = message_of(type);
    reply["path"] = path;
    set_error(reply, e, ErrorCode::internal);
  }
  co_await jobs::send_quietly(connection, reply);
}

namespace {

// A comic EPUB is a volume once translated as one: its pages have a work
// folder (its progress file has a book's name, so it cannot tell).
bool is_volume(const fs::path& path) {
  std::error_code ec;
  if (!has_extension_in(path, VOLUME_EXTENSIONS)) return false;
  return !has_extension_in(path, {".epub"}) || fs::is_directory(volume_work_folder(path), ec);
}

// Complements is_volume for the .epub extension: such a file is either a book or a volume, never
// both, and no other extension makes a book.
bool is_book(const fs::path& path) {
  return has_extension_in(path, {".epub"}) && !is_volume(path);
}

}  // namespace

// The names are collected in the reader's page order because load_volume takes a name's position
// as the page's index in the volume.
ProofreadWork Proofreading::load(const fs::path& path) const {
  if (!is_volume(path))
    return ProofreadWork::load(path, module_.workspace_root(), module_.resolved_files());
  std::vector<std::string> names;
  for (const VolumePage& page : volumes_->open(path)->pages()) names.push_back(page.name);
  return ProofreadWork::load_volume(path, names);
}

// Books are checked against EPUB jobs, everything else against manga work. Any folder batch blocks
// all pages and volumes, while a volume's own run blocks just that volume.
Refusal Proofreading::busy_refusal(const fs::path& path) const {
  if (!is_book(path)) {
    if (module_.folder_batch())
      return {"Manga module is busy with a folder batch job", ErrorCode::busy};
    if (is_volume(path) && volume_jobs_.busy(path))
      return {"This volume is being translated: wait for the run to end", ErrorCode::busy};
    return {};
  }
  JobRegistry& jobs = module_.jobs();
  // Job paths are resolved first, so that they compare with `path`, which the handlers have
  // resolved as well.
  for (const JobPtr& job : jobs.of_kind(JobKind::epub))
    if (workspace_.resolve(job->path()) == path)
      return {"This book is being translated: wait for the run to end", ErrorCode::busy};
  for (const JobPtr& job : jobs.of_kind(JobKind::epub_folder)) {
    const std::optional<fs::path> folder = workspace_.resolve(job->path());
    if (folder && path.parent_path().string().starts_with(folder->string()))
      return {"A folder batch is translating this book's folder", ErrorCode::busy};
  }
  return {};
}

// Books return 0 because nothing is typeset for them. For pages the count covers those drawn
// again, not those where only the document was written.
int Proofreading::save(ProofreadWork& work, const std::shared_ptr<PagePipeline>& pipeline) const {
  if (work.is_book()) {
    const fs::path book = work.path();
    BookPairs& pairs = work.book();
    std::error_code ec;
    // With a progress file present, the corrected pairs go there and the book outputs are left
    // alone by this call. Without one, the outputs are the place to store them.
    if (fs::exists(epub_progress_path(book), ec)) {
      EpubProgressWriter(epub_progress_path(book), pairs.segments, pairs.translated).start();
      return 0;
    }
    const std::string language =
        normalize_language_code(module_.registry().get_status().target_lang, "en");
    // Three formats with two possible paths each make six candidates. Only files that already
    // exist are written again, so a correction never creates a format the user did not ask for.
    for (EpubOutputFormat format :
         {EpubOutputFormat::text, EpubOutputFormat::translated, EpubOutputFormat::bilingual}) {
      for (const fs::path& output :
           {epub_book_output_path(book, format), epub_folder_output_path(book, format)}) {
        if (fs::exists(output, ec))
          write_book_output(book, output, format, pairs.segments, pairs.translated, language);
      }
    }
    return 0;
  }
  std::shared_ptr<const VolumeReader> volume;
  // Opened once for all pages. The pointer is used below only for pages with a `volume_index`,
  // which load_volume sets together with the volume mark.
  if (work.is_volume()) volume = volumes_->open(work.path());
  int rendered = 0;
  for (ProofPage& page : work.pages()) {
    if (!page.changed) continue;
    // Without a pipeline, or without an original to draw on, only the document can be updated. The
    // new translation is kept, but the page image stays as it was.
    if (!pipeline || (page.source.empty() && !page.volume_index)) {
      write_file_atomically(page.document_file, page.document.to_json().dump(2) + "\n");
      continue;
    }
    const fs::path output = page.volume_index
                                ? volume_page_file(work.path(), *page.volume_index)
                                : page_output_of(module_.workspace_root(), module_.resolved_files(),
                                                 page.source, page.document);
    // A page inside a volume has no file of its own, so its bytes are passed along as base64.
    // Other pages pass an empty string here and are found through `page.source`.
    const std::string original =
        page.volume_index ? base64_encode(volume->page_bytes(*page.volume_index)) : "";
    DrawnMasks masks;
    std::error_code ec;
    // The mask file is read from beside the output, and only when the document mentions a mask; if
    // the file is gone, `masks` stays empty and the page is still rendered.
    if (!page.document.mask.empty() && fs::is_regular_file(page_mask_path(output), ec))
      masks.file = read_file(page_mask_path(output));
    const std::string jpeg = pipeline->render_page(page.source, original, page.document, masks);
    module_.write_page_outputs(output, jpeg, page.document);
    ++rendered;
  }
  // Done once after the loop, so ten changed pages cause one rewrite of the volume's outputs
  // rather than ten. It has to follow the page writes to pick them up.
  if (work.is_volume() && rendered > 0) volume_jobs_.rewrite_outputs(work.path());
  return rendered;
}

// The first page's engine and languages are used for every correction of the work. A book has no
// pages, so all three are passed as empty strings.
void Proofreading::remember(
    ProofreadWork& work,
    const std::vector<std::pair<std::string, std::string>>& corrections) const {
  const PageDocument* page = work.first_page();
  const std::string engine = page ? page->engine : "";
  const std::string source = page ? page->source_lang : "";
  const std::string target = page ? page->target_lang : "";
  for (const auto& [text, translation] : corrections)
    module_.registry().remember_correction(engine, source, target, work.folder(), text,
                                           translation);
}

Awaitable<void> Proofreading::export_script(const ConnectionPtr& connection,
                                            ExportScriptRequest request) {
  const char* type = "script_exported";
  const std::optional<fs::path> path = workspace_.resolve(request.client_path);
  const std::optional<ScriptFormat> format = script_format_named(request.format);
  // The checks form one chain, so the first fault found is the one reported, beginning with what
  // the parser refused.
  Refusal refusal;
  if (!request.refusal.empty())
    refusal = {request.refusal, ErrorCode::bad_request};
  else if (!format)
    refusal = {"Invalid 'format': expected \"txt\", \"json\" or \"csv\"", ErrorCode::bad_request};
  else if (!path)
    refusal = {"The path lies outside the workspace", ErrorCode::path_outside};
  if (!refusal.empty()) {
    co_await refuse(connection, type, request.path, refusal);
    co_return;
  }
  // Captures copies, with `path` and `format` already unwrapped, as the checks above have shown
  // both to be set.
  auto work = [this, request, file = *path, chosen = *format] {
    std::error_code ec;
    if (!fs::exists(file, ec)) throw CodedError(ErrorCode::not_found, "Not found");
    const ProofreadWork loaded = load(file);
    Script script{request.client_path, loaded.blocks()};
    const fs::path output = script_path_for(file, chosen);
    write_file_atomically(output, write_script(script, chosen));
    Json reply = message_of("script_exported");
    reply["path"] = request.path;
    reply["script_path"] = workspace_.relative(output);
    reply["blocks"] = script.blocks.size();
    return reply;
  };
  // Not gated: an export reads the work and writes only the script file beside it.
  co_await run(connection, type, request.path, false, work);
}

Awaitable<void> Proofreading::import_script(const ConnectionPtr& connection,
                                            ImportScriptRequest request) {
  const char* type = "script_imported";
  const std::optional<fs::path> path = workspace_.resolve(request.client_path);
  const std::optional<fs::path> script_file = workspace_.resolve(request.script_path);
  // The extension is checked here, before any work starts, so the worker can dereference
  // format_of_file for the same path without testing it again.
  Refusal refusal;
  if (!request.refusal.empty())
    refusal = {request.refusal, ErrorCode::bad_request};
  else if (!path || !script_file)
    refusal = {"The path lies outside the workspace", ErrorCode::path_outside};
  else if (!format_of_file(*script_file))
    refusal = {"A script is a .txt, .json or .csv file", ErrorCode::unsupported_type};
  // A dry run writes nothing, so it may go ahead while a job is busy on the same work.
  if (refusal.empty() && !request.dry_run) refusal = busy_refusal(*path);
  if (!refusal.empty()) {
    co_await refuse(connection, type, request.path, refusal);
    co_return;
  }
  // Read on the loop, where the module changes it.
  const std::shared_ptr<PagePipeline> pipeline = module_.components().pipeline;
  auto work = [this, request, file = *path, script_file = *script_file, pipeline] {
    std::error_code ec;
    if (!fs::exists(file, ec)) throw CodedError(ErrorCode::not_found, "Not found");
    if (!fs::is_regular_file(script_file, ec))
      throw CodedError(ErrorCode::not_found, "The script file was not found");
    // On failure file_size returns the largest possible value, so a file whose size cannot be told
    // is refused here as well, before it is read into memory.
    if (fs::file_size(script_file, ec) > kMaxScriptBytes)
      throw CodedError(ErrorCode::too_large, "The script is larger than 50 MB");
    Script script;
    // A malformed script is the client's mistake, so it is reported as bad_request instead of the
    // internal error that `run` uses as its default.
    try {
      script = read_script(read_file(script_file), *format_of_file(script_file));
    } catch (const ScriptFormatError& e) {
      throw CodedError(ErrorCode::bad_request, e.what());
    }
    ProofreadWork loaded = load(file);
    std::size_t unchanged = 0;
    std::size_t unknown = 0;
    Json conflicts = Json::array();
    std::vector<std::pair<std::string, std::string>> changes;      // address, translation
    std::vector<std::pair<std::string, std::string>> corrections;  // text, translation
    // Sorts each script block into one of four groups: unknown address, same text, conflict, or
    // change. Nothing is set during this pass, so each block is compared with the state as loaded.
    for (const ScriptBlock& block : script.blocks) {
      const std::string address = block.address();
      const std::optional<ScriptBlock> current = loaded.find(address);
      if (!current) {
        ++unknown;
      } else if (same_text(block.translation, current->translation)) {
        // Tested before the hash, so a block that already holds the wanted text never counts as a
        // conflict, even if it was edited since the export.
        ++unchanged;
      } else if (!block.hash.empty() && block.hash != current->hash && !request.force) {
        conflicts.push_back(
            Json{{"address", address},
                 {"reason",
                  "Changed here since the script was exported: import with force to "
                  "overwrite it"}});
      } else {
        changes.emplace_back(address, block.translation);
        corrections.emplace_back(current->source, block.translation);
      }
    }
    // Some unknown blocks are only counted, but if all are unknown the import fails: 3 of 3 is
    // refused, 2 of 3 applies the remaining one. An empty script passes and changes nothing.
    if (!script.blocks.empty() && unknown == script.blocks.size())
      throw CodedError(ErrorCode::bad_request, "None of the script's " +
                                                   std::to_string(script.blocks.size()) +
                                                   " blocks belongs to " + request.client_path +
                                                   ": is it the script of another folder or book?");
    // Done for dry runs too, on the loaded copy only, so that the pages marked as changed can be
    // counted below.
    for (const auto& [address, translation] : changes) loaded.set_translation(address, translation);
    int rendered = 0;
    if (!request.dry_run && !changes.empty()) {
      // Thrown before save, so a missing pipeline leaves the files on disk untouched.
      if (!loaded.is_book() && !pipeline)
        throw CodedError(ErrorCode::not_loaded,
                         "Load the manga module first: corrected pages are typeset again");
      rendered = save(loaded, pipeline);
      // Comes after save, so that corrections are not remembered when writing them failed with an
      // exception.
      remember(loaded, corrections);
    } else if (!loaded.is_book()) {
      // Reached by dry runs, where it tells how many pages an import would touch, and by imports
      // without changes, where it gives 0.
      for (const ProofPage& page : loaded.pages()) rendered += page.changed ? 1 : 0;
    }
    Json reply = message_of("script_imported");
    reply["path"] = request.path;
    reply["script_path"] = request.script_path;
    reply["dry_run"] = request.dry_run;
    // In a dry run this is the number that would be applied. Conflicts are listed apart and not
    // included.
    reply["applied"] = changes.size();
    reply["unchanged"] = unchanged;
    reply["unknown"] = unknown;
    reply["conflicts"] = std::move(conflicts);
    reply["pages_rendered"] = rendered;
    return reply;
  };
  co_await run(connection, type, request.path, !request.dry_run, work);
}

Awaitable<void> Proofreading::replace_in_translations(const ConnectionPtr& connection,
                                                      ReplaceInTranslationsRequest request) {
  const char* type = "translations_replaced";
  const std::optional<fs::path> path = workspace_.resolve(request.client_path);
  // An empty `find` is refused here because the parser lets it through. An empty `replace` is fine
  // and deletes the matches.
  Refusal refusal;
  if (!request.refusal.empty())
    refusal = {request.refusal, ErrorCode::bad_request};
  else if (request.find.empty())
    refusal = {"Nothing to find: 'find' is empty", ErrorCode::bad_request};
  else if (!path)
    refusal = {"The path lies outside the workspace", ErrorCode::path_outside};
  if (refusal.empty() && !request.dry_run) refusal = busy_refusal(*path);
  if (!refusal.empty()) {
    co_await refuse(connection, type, request.path, refusal);
    co_return;
  }
  // Read on the loop, where the module changes it.
  const std::shared_ptr<PagePipeline> pipeline = module_.components().pipeline;
  auto work = [this, request, file = *path, pipeline] {
    std::error_code ec;
    if (!fs::exists(file, ec)) throw CodedError(ErrorCode::not_found, "Not found");
    ProofreadWork loaded = load(file);
    // Matching runs on code points rather than UTF-8 bytes, so match positions and the preview's
    // cuts never split a character.
    const ReplaceRule rule{.find = to_u32(request.find),
                           .replace = to_u32(request.replace),
                           .whole_word = request.whole_word,
                           .match_case = request.match_case};
    std::size_t matches = 0;
    std::size_t blocks = 0;
    std::set<std::string> pages;
    Json preview = Json::array();
    std::vector<std::pair<std::string, std::string>> changes;
    std::vector<std::pair<std::string, std::string>> corrections;
    // blocks() returns copies, so the texts seen here stay the old ones until all changes are
    // gathered.
    for (const ScriptBlock& block : loaded.blocks()) {
      const std::u32string text = to_u32(block.translation);
      const std::vector<TextMatch> found = find_matches(text, rule);
      if (found.empty()) continue;
      matches += found.size();
      ++blocks;
      // Book blocks have no page name, so the reply's page count is 0 for a book.
      if (!block.page.empty()) pages.insert(block.page);
      for (const TextMatch& match : found) {
        // Ends only the sampling for this block; the totals above were already raised, and later
        // blocks are still counted and replaced.
        if (preview.size() >= kPreviewMatches) break;
        // Clamped at 0, since the positions are unsigned and would wrap: a match at 50 starts its
        // context at 20, one at 10 starts at 0. The text after a match needs no clamp, as substr
        // stops at the end.
        const std::size_t from = match.begin > kPreviewContext ? match.begin - kPreviewContext : 0;
        preview.push_back(
            Json{{"address", block.address()},
                 {"page", block.page},
                 {"block", block.block},
                 {"before", to_utf8(text.substr(from, match.begin - from))},
                 {"match", to_utf8(text.substr(match.begin, match.end - match.begin))},
                 {"after", to_utf8(text.substr(match.end, kPreviewContext))}});
      }
      std::size_t count = 0;
      const std::string replaced = replace_matches(block.translation, rule, count);
      changes.emplace_back(block.address(), replaced);
      corrections.emplace_back(block.source, replaced);
    }
    int rendered = 0;
    // A dry run sets nothing and reports 0 pages typeset; the number of pages with matches is in
    // `pages`.
    if (!request.dry_run && !changes.empty()) {
      if (!loaded.is_book() && !pipeline)
        throw CodedError(ErrorCode::not_loaded,
                         "Load the manga module first: changed pages are typeset again");
      // All blocks are set before the single save, so a page with several matches is typeset once.
      for (const auto& [address, translation] : changes)
        loaded.set_translation(address, translation);
      rendered = save(loaded, pipeline);
      remember(loaded, corrections);
    }
    Json reply = message_of("translations_replaced");
    reply["path"] = request.path;
    reply["dry_run"] = request.dry_run;
    reply["matches"] = matches;
    reply["blocks"] = blocks;
    reply["pages"] = pages.size();
    if (request.dry_run) reply["preview"] = std::move(preview);
    reply["pages_rendered"] = rendered;
    return reply;
  };
  co_await run(connection, type, request.path, !request.dry_run, work);
}

}  // namespace pw
