#pragma once

// Every incoming message's members as a plain struct, read by one reader per
// type (`parse_<type>`). Readers never throw: a member of the wrong type that
// the handler must refuse leaves its reason in `refusal`.

#include <optional>
#include <string>

#include "core/json.hpp"
#include "translators/glossary.hpp"
#include "translators/litellm_settings.hpp"

namespace pw {

// Reads members of one message. Each method is one reading rule and says what
// a member that is missing, null or of another type becomes.
class Members {
 public:
  explicit Members(const Json& message) : message_(message) {}

  // The member when it is a string, else `fallback`.
  std::string string(const char* key, const std::string& fallback = "") const;
  // Strings as they are, other values in their JSON form; missing or null: `fallback`.
  std::string text(const char* key, const std::string& fallback = "") const;
  // `text`, trimmed of Unicode white space.
  std::string trimmed_text(const char* key) const;
  // A string; missing: `missing`; null: `null_as` when given. Anything else
  // sets `refusal` (once) and gives `missing`.
  std::string strict_string(const char* key, const std::string& missing, std::string& refusal,
                            std::optional<std::string> null_as = std::nullopt) const;
  // The member as sent, or `missing` (replies echo what was sent).
  Json echoed(const char* key, Json missing = "") const;
  // True only for JSON true.
  bool flag(const char* key) const;
  // The member, or nullptr when it is missing.
  const Json* find(const char* key) const;

 private:
  const Json& message_;
};

// Single strings and the translator controls.
struct TranslateRequest {
  Json request_id;  // as sent, "" when missing
  std::string text;
  std::string source_lang;  // "" for the registry's current language
  std::string target_lang;
  std::string refusal;
};
TranslateRequest parse_translate(const Json& message);

struct ChangeLanguageRequest {
  std::string source_lang;
  std::string target_lang;
  std::string refusal;
};
ChangeLanguageRequest parse_change_language(const Json& message);

struct TranslatorRequest {
  Json backend;  // as sent; a default when missing
  std::string refusal{};
};
TranslatorRequest parse_load_translator(const Json& message);
TranslatorRequest parse_set_translator(const Json& message);
TranslatorRequest parse_unload_translator(const Json& message);

// The context settings a configure_litellm names; the others keep their values.
struct ContextUpdate {
  std::optional<std::string> mode;
  std::optional<int> pages;
  std::optional<int> tokens;
  std::optional<int> chunk_segments;
  void apply(ContextSettings& settings) const;
};

struct ConfigureLitellmRequest {
  Json model;  // as sent, for the reply
  LiteLLMSettings settings;
  ContextUpdate context{};
  std::string refusal;
};
ConfigureLitellmRequest parse_configure_litellm(const Json& message);

// Documents: text files and EPUB books.
struct FileRequest {
  Json file_path;           // as sent, "" when missing
  std::string client_path;  // "" when missing or not a string
};
// A cancel of a single document: the job on `file_path` when one is named.
struct CancelFileRequest {
  std::string file_path;  // "" when missing or not a string
};
CancelFileRequest parse_cancel_file(const Json& message);

struct TranslateFileRequest : FileRequest {
  long long chunk_size = 1;  // lines per engine call; 0 or less: the whole file at once
  // "translation" or "bilingual"; any other value (a non-string as "") is refused.
  std::string output_mode = "translation";
};
TranslateFileRequest parse_translate_file(const Json& message);
struct TranslateEpubRequest : FileRequest {
  // "txt", "epub" or "bilingual_epub"; any other value (a non-string as "") is refused.
  std::string output_format = "txt";
};
TranslateEpubRequest parse_translate_epub(const Json& message);
FileRequest parse_get_epub_translation_status(const Json& message);
FileRequest parse_get_epub_segments(const Json& message);

struct FolderRequest {
  Json job_id;  // as sent, for the replies
  std::string id;
  std::string folder_path;
  // As in the single-file requests: books "txt", "epub" or "bilingual_epub",
  // text files "translation" or "bilingual"; others refuse the batch.
  std::string output_format = "txt";
  std::string output_mode = "translation";
  bool skip_existing = false;  // files whose output exists are skipped
};
FolderRequest parse_translate_folder(const Json& message);
struct CancelFolderRequest {
  std::string job_id;
};
CancelFolderRequest parse_cancel_folder(const Json& message);

// Manga pages.
struct LoadMangaRequest {
  std::string source_lang;  // the OCR language when one is given
  std::string target_lang;
};
LoadMangaRequest parse_load_manga_module(const Json& message);

struct UnloadMangaRequest {
  bool force = false;
};
UnloadMangaRequest parse_unload_manga_module(const Json& message);

struct MangaImageRequest {
  std::string job_id;
  std::string file_path;  // as sent (trimmed when resolved)
  std::string image_base64;
  std::string source_lang;
  std::string target_lang;
  std::string translator;  // empty: the active backend
  bool save_step_outputs = false;
  bool persist_result = false;
  std::string reading_direction = "auto";  // "auto", "rtl" or "ltr"
  bool translate_outside = true;           // false: text on the artwork is left as drawn
  std::string cleaning = "auto";           // "auto", "fill", "inpaint" or "model"
  std::string refusal{};
};
MangaImageRequest parse_translate_manga_image(const Json& message);

struct MangaJobRequest {
  std::string job_id;
};
MangaJobRequest parse_cancel_manga_translation(const Json& message);
MangaJobRequest parse_cancel_manga_folder(const Json& message);

struct FolderImagesRequest {
  std::string folder_path;
};
FolderImagesRequest parse_list_folder_images(const Json& message);

// A volume by its workspace path.
struct VolumePathRequest {
  std::string path;  // trimmed
};
VolumePathRequest parse_volume_path(const Json& message);

struct TranslateVolumeRequest {
  std::string job_id;
  std::string path;
  std::string output_format = "cbz";  // "cbz", "pdf" or "folder"
  std::string source_lang;            // empty: the module's
  std::string target_lang;            // empty: the module's
  std::string translator;
  std::string reading_direction = "auto";
  bool translate_outside = true;
  std::string cleaning = "auto";
  bool restart = false;  // the pages done by an earlier run are done again
  std::string refusal{};
};
TranslateVolumeRequest parse_translate_volume(const Json& message);

struct RebuildVolumeRequest {
  std::string path;
  std::string output_format;  // empty: the output there is, else "cbz"
  std::string refusal{};
};
RebuildVolumeRequest parse_rebuild_volume(const Json& message);

// A page of a volume, for the page editor: `volume` (a workspace path) and
// the page's index (as sent; checked by the handler).
struct VolumePageAddress {
  std::string volume;
  Json index;
};

struct MangaFolderRequest {
  std::string job_id;
  std::string folder_path;
  std::string output_folder;  // empty: beside the pages
  std::string source_lang;
  std::string target_lang;
  std::string translator;
  bool skip_existing = false;  // pages whose output exists are skipped
  std::string reading_direction = "auto";
  bool translate_outside = true;
  std::string cleaning = "auto";
  std::string refusal{};
};
MangaFolderRequest parse_translate_manga_folder(const Json& message);

// Page editing. `file_path` is the source page's workspace path.
struct MangaPageRequest {
  std::string file_path;  // trimmed
  std::optional<VolumePageAddress> volume_page{};
};
MangaPageRequest parse_get_manga_page(const Json& message);
MangaPageRequest parse_detect_manga_page(const Json& message);

struct RenderMangaPageRequest {
  std::string file_path;       // trimmed; may be empty when `page` is given
  std::optional<Json> page;    // a page document sent back
  std::optional<Json> blocks;  // the blocks to set, replacing the document's
  std::string image_base64;    // the original page when the document has no source
  // Masks drawn anew: (block index, PNG bytes of its mask area).
  std::vector<std::pair<std::size_t, std::string>> masks{};
  std::string refusal{};  // non-empty when `masks` is malformed
  std::optional<VolumePageAddress> volume_page{};
};
RenderMangaPageRequest parse_render_manga_page(const Json& message);

// One block's text mask.
struct MangaPageMaskRequest {
  std::string file_path;
  Json index;                // as sent; checked by the handler
  std::optional<Json> page;  // a page document sent back
  std::string image_base64;  // the original page when the document has no source
  std::optional<VolumePageAddress> volume_page{};  // {volume, page_index}
};
MangaPageMaskRequest parse_get_manga_page_mask(const Json& message);

struct RetranslateBlockRequest {
  std::string file_path;
  Json index;                                      // as sent; checked by the handler
  std::string translator;                          // empty: the active backend
  std::optional<std::string> text;                 // the source text when the client has edited it
  std::optional<Json> page;                        // a page document sent back
  std::optional<VolumePageAddress> volume_page{};  // {volume, page_index}
};
RetranslateBlockRequest parse_retranslate_block(const Json& message);

// Translates every block of a page again, in the page document's order.
struct RetranslatePageRequest {
  std::string file_path;
  std::string translator;                          // empty: the active backend
  std::optional<Json> page;                        // a page document sent back (the edited order)
  std::optional<VolumePageAddress> volume_page{};  // {volume, page_index}
};
RetranslatePageRequest parse_retranslate_page(const Json& message);

// Workspace files.
struct PathRequest {
  Json path;  // as sent, for the reply
  std::string client_path{};
  std::string refusal{};
};
PathRequest parse_create_folder(const Json& message);

// Proofreading: scripts out and back, and replacing across a work.
struct ExportScriptRequest : PathRequest {
  std::string format = "txt";
};
ExportScriptRequest parse_export_script(const Json& message);

struct ImportScriptRequest : PathRequest {
  std::string script_path{};
  bool dry_run = false;
  bool force = false;
};
ImportScriptRequest parse_import_script(const Json& message);

struct ReplaceInTranslationsRequest : PathRequest {
  std::string find{};
  std::string replace{};
  bool whole_word = false;
  bool match_case = false;
  bool dry_run = false;
};
ReplaceInTranslationsRequest parse_replace_in_translations(const Json& message);

struct RenamePathRequest : PathRequest {
  std::string new_path;
};
RenamePathRequest parse_rename_path(const Json& message);

struct DeletePathRequest : PathRequest {
  bool recursive = false;
};
DeletePathRequest parse_delete_path(const Json& message);

// Running jobs.
struct AttachJobRequest {
  std::string kind;
  std::string key;
};
AttachJobRequest parse_attach_job(const Json& message);

// Translation memory and glossaries.
struct SetTranslationMemoryRequest {
  bool enabled = true;
  std::string refusal;
};
SetTranslationMemoryRequest parse_set_translation_memory(const Json& message);

struct ClearTranslationMemoryRequest {
  std::string engine;  // empty: every engine
  std::string refusal;
};
ClearTranslationMemoryRequest parse_clear_translation_memory(const Json& message);

// The folder comes in `folder_path`; `path` holds it as sent.
PathRequest parse_get_glossary(const Json& message);

struct SetGlossaryRequest : PathRequest {
  Glossary entries;
};
SetGlossaryRequest parse_set_glossary(const Json& message);

}  // namespace pw
