/*
 * Turns client messages in JSON into typed requests for the handlers. Each parser reads members
 * through the Members wrapper, whose getters differ in how they treat missing, null and wrongly
 * typed values, so the choice of getter sets the rule for a field. Faults are not thrown but
 * written as text to the request's `refusal`, where the first one found stays. The handler must
 * look at `refusal` before it trusts the other fields, which may hold defaults. Helpers for paths,
 * choices and volume pages keep related messages consistent.
 */
#include "handlers/requests.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>

#include "core/text.hpp"
#include "page_common/base64.hpp"
#include "translators/litellm_config.hpp"

namespace pw {

namespace {

// Numbers cut toward zero, true 1 and false 0, integer texts (blanks
// allowed), anything else (missing included) 1.
long long chunk_size_of(const Json* member) {
  if (!member) return 1;
  if (member->is_boolean()) return member->get<bool>() ? 1 : 0;
  if (member->is_number_integer()) return member->get<long long>();
  if (member->is_number_float()) {
    // 2.9 becomes 2 and -2.9 becomes -2. The bound of 9e18 lies just inside the range of long
    // long, so the cast below cannot overflow; infinities and NaN give 1.
    const double value = std::trunc(member->get<double>());
    if (!std::isfinite(value) || std::fabs(value) > 9e18) return 1;
    return static_cast<long long>(value);
  }
  if (member->is_string()) {
    const std::string& text = member->get_ref<const std::string&>();
    std::string_view trimmed = trim_unicode(text);
    // from_chars does not accept a leading plus, so "+5" would fail without this step.
    if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
    long long value = 0;
    auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // The number must take up the whole text: " 12 " gives 12, but "12abc", an empty text or a
    // value too large for long long falls through to 1.
    if (error == std::errc() && end == trimmed.data() + trimmed.size() && !trimmed.empty())
      return value;
  }
  return 1;
}

// A member naming one of a few choices: missing or null gives `fallback`, a
// value that is no string "" (which the handler refuses as no choice).
std::string choice_of(const Json& message, const char* key, const char* fallback) {
  // A string passes unchecked, even one that names no choice; the overload below, which takes a
  // list, does the check itself.
  const Json* member = Members(message).find(key);
  if (!member || member->is_null()) return fallback;
  return member->is_string() ? member->get<std::string>() : "";
}

// The backend is kept as sent, even if of the wrong type, so it can be echoed. `missing` applies
// only when the member is absent; a null counts as present and is refused.
TranslatorRequest translator_request(const Json& message, const char* missing) {
  TranslatorRequest request{.backend = Members(message).echoed("backend", missing)};
  if (!request.backend.is_string()) request.refusal = "Invalid 'backend': expected a string";
  return request;
}

// Keeps the path twice: as sent, for echoing, and as a usable string. A file_path of 7 is echoed
// as 7 while `client_path` becomes empty, and no refusal is set here.
FileRequest file_request(const Json& message) {
  const Members members(message);
  return {.file_path = members.echoed("file_path"), .client_path = members.string("file_path")};
}

// A workspace path in `member` ("path" unless the message names it otherwise).
PathRequest path_request(const Json& message, const char* member = "path") {
  const Members members(message);
  // The type is judged before emptiness: a missing or empty path gives "No path provided", while a
  // number or null gives "expected a string".
  PathRequest request{.path = members.echoed(member)};
  request.client_path = members.strict_string(member, "", request.refusal);
  if (request.refusal.empty() && request.client_path.empty())
    request.refusal = std::string("No ") + member + " provided";
  return request;
}

// A member that must be one of `allowed`: the first when missing or null;
// anything else leaves `invalid` as the refusal (unless one is set already).
std::string choice_of(const Members& members, const char* key,
                      std::initializer_list<const char*> allowed, const char* invalid,
                      std::string& refusal) {
  // `allowed` must not be empty, as its first item is both the default and what is returned on a
  // refusal. The comparison is exact, so "RTL" is no match for "rtl".
  const Json* member = members.find(key);
  if (!member || member->is_null()) return *allowed.begin();
  if (member->is_string())
    for (const char* value : allowed)
      if (member->get_ref<const std::string&>() == value) return value;
  // Keeps an earlier refusal, so the client hears about the first fault in parsing order.
  if (refusal.empty()) refusal = invalid;
  return *allowed.begin();
}

// A page's reading direction: "auto" when missing or null.
std::string reading_direction_of(const Members& members, std::string& refusal) {
  return choice_of(members, "reading_direction", {"auto", "rtl", "ltr"},
                   R"(Invalid 'reading_direction': expected "auto", "rtl" or "ltr")", refusal);
}

// Whether text on the artwork is translated: true when missing or null.
bool translate_outside_of(const Members& members, std::string& refusal) {
  // Only real booleans count: the text "false" or the number 0 is refused rather than read as
  // false.
  const Json* member = members.find("translate_outside");
  if (!member || member->is_null()) return true;
  if (member->is_boolean()) return member->get<bool>();
  if (refusal.empty()) refusal = "Invalid 'translate_outside': expected true or false";
  return true;
}

// How the source text is taken off the page: "auto" when missing or null.
std::string cleaning_of(const Members& members, std::string& refusal) {
  return choice_of(members, "cleaning", {"auto", "fill", "inpaint", "model"},
                   R"(Invalid 'cleaning': expected "auto", "fill", "inpaint" or "model")", refusal);
}

}  // namespace

// A message that is no object has no members, so the getters fall back to their defaults and list
// entries of any type can be wrapped. A member that is null gives a pointer to that null, not
// nullptr. The pointer leads into the message and must not outlive it.
const Json* Members::find(const char* key) const {
  if (!message_.is_object()) return nullptr;
  auto it = message_.find(key);
  return it == message_.end() ? nullptr : &*it;
}

// The lenient getter: null, numbers and other types give the fallback without a word.
std::string Members::string(const char* key, const std::string& fallback) const {
  const Json* member = find(key);
  return member && member->is_string() ? member->get<std::string>() : fallback;
}

// Takes other types by their JSON text: 5 gives "5" and true gives "true". Only missing and null
// give the fallback; an empty string stays empty.
std::string Members::text(const char* key, const std::string& fallback) const {
  const Json* member = find(key);
  if (!member || member->is_null()) return fallback;
  return member->is_string() ? member->get<std::string>() : member->dump();
}

std::string Members::trimmed_text(const char* key) const {
  return std::string(trim_unicode(text(key)));
}

// The strict getter: a wrong type is written to `refusal`, unless one is there already, and
// `missing` is returned. Null is refused too, except when `null_as` gives it a meaning.
std::string Members::strict_string(const char* key, const std::string& missing,
                                   std::string& refusal, std::optional<std::string> null_as) const {
  const Json* member = find(key);
  if (!member) return missing;
  if (member->is_string()) return member->get<std::string>();
  if (member->is_null() && null_as) return *null_as;
  if (refusal.empty()) refusal = std::string("Invalid '") + key + "': expected a string";
  return missing;
}

// Returns the member untouched whatever its type, so a null that was sent comes back as null and
// not as `missing`.
Json Members::echoed(const char* key, Json missing) const {
  const Json* member = find(key);
  return member ? *member : missing;
}

// True only for a JSON true; 1 and "true" count as false, and no refusal is set.
bool Members::flag(const char* key) const {
  const Json* member = find(key);
  return member && member->is_boolean() && member->get<bool>();
}

TranslateRequest parse_translate(const Json& message) {
  const Members members(message);
  TranslateRequest request;
  request.request_id = members.echoed("request_id");
  // Present but null: the registry's current language.
  request.text = members.strict_string("text", "", request.refusal);
  // A missing language and a null one differ: missing gives "auto" here and "en" for the target,
  // while null gives an empty string. Any other type is refused.
  request.source_lang = members.strict_string("source_lang", "auto", request.refusal, "");
  request.target_lang = members.strict_string("target_lang", "en", request.refusal, "");
  return request;
}

ChangeLanguageRequest parse_change_language(const Json& message) {
  const Members members(message);
  ChangeLanguageRequest request;
  request.source_lang = members.strict_string("source_lang", "auto", request.refusal, "");
  request.target_lang = members.strict_string("target_lang", "en", request.refusal, "");
  return request;
}

// Without a backend, loading falls back to "google", as does parse_set_translator.
TranslatorRequest parse_load_translator(const Json& message) {
  return translator_request(message, "google");
}

TranslatorRequest parse_set_translator(const Json& message) {
  return translator_request(message, "google");
}

// Has no default engine: a missing backend becomes an empty string, which is no refusal here and
// is left for the handler to interpret.
TranslatorRequest parse_unload_translator(const Json& message) {
  return translator_request(message, "");
}

ConfigureLitellmRequest parse_configure_litellm(const Json& message) {
  const Members members(message);
  ConfigureLitellmRequest request;
  // Kept in its raw form beside the checked string in `settings`, so that it can be echoed even
  // when refused.
  request.model = members.echoed("model");
  request.settings.model = members.strict_string("model", "", request.refusal);
  request.settings.api_key = members.strict_string("api_key", "", request.refusal);
  request.settings.api_base = members.strict_string("api_base", "", request.refusal);
  // Absent or null: the stored value stays.
  auto given = [&](const char* key) {
    // Folds null into absent, so the checks below deal only with values meant to change something.
    const Json* member = members.find(key);
    return member && !member->is_null() ? member : nullptr;
  };
  auto refuse = [&](const char* key, const char* expected) {
    if (request.refusal.empty())
      request.refusal = std::string("Invalid '") + key + "': expected " + expected;
  };
  if (const Json* mode = given(kContextModeMember)) {
    // The check comes before `get`, which would throw on a value that is no string.
    if (is_context_mode(*mode))
      request.context.mode = mode->get<std::string>();
    else
      refuse(kContextModeMember, "\"page\" or \"bubble\"");
  }
  // Pairs each member name with the field it fills, so the three counts share one loop. The
  // pointers lead into `request`, which outlives the table.
  const std::pair<const char*, std::optional<int>*> counts[] = {
      {kContextPagesMember, &request.context.pages},
      {kContextTokensMember, &request.context.tokens},
      {kChunkSegmentsMember, &request.context.chunk_segments}};
  for (const auto& [key, value] : counts) {
    if (const Json* member = given(key)) {
      *value = positive_count(*member);
      // An empty result from positive_count means the value was no use as a count; the field then
      // stays unset and the request is refused.
      if (!*value) refuse(key, "a positive integer");
    }
  }
  return request;
}

// Overwrites only what the message gave: an update with `pages` set to 3 and nothing else leaves
// the mode, tokens and chunk size as they were.
void ContextUpdate::apply(ContextSettings& settings) const {
  if (mode) settings.mode = *mode;
  if (pages) settings.pages = *pages;
  if (tokens) settings.tokens = *tokens;
  if (chunk_segments) settings.chunk_segments = *chunk_segments;
}

TranslateFileRequest parse_translate_file(const Json& message) {
  TranslateFileRequest request;
  // Assigns just the base part of the request, so the path rules stay in one helper; the fields
  // declared by the derived type are filled afterwards. Other parsers here use the same pattern.
  static_cast<FileRequest&>(request) = file_request(message);
  request.chunk_size = chunk_size_of(Members(message).find("chunk_size"));
  request.output_mode = choice_of(message, "output_mode", "translation");
  return request;
}

TranslateEpubRequest parse_translate_epub(const Json& message) {
  TranslateEpubRequest request;
  static_cast<FileRequest&>(request) = file_request(message);
  // A format that is no string becomes empty instead of "txt", so a wrong type does not silently
  // pass as the default.
  request.output_format = choice_of(message, "output_format", "txt");
  return request;
}

FileRequest parse_get_epub_translation_status(const Json& message) {
  return file_request(message);
}

FileRequest parse_get_epub_segments(const Json& message) {
  return file_request(message);
}

FolderRequest parse_translate_folder(const Json& message) {
  const Members members(message);
  // `job_id` is the value as sent, for replies, and `id` its string form. A numeric 7 is echoed as
  // 7, but leaves `id` empty.
  FolderRequest request{.job_id = members.echoed("job_id"),
                        .id = members.string("job_id"),
                        .folder_path = members.string("folder_path")};
  request.output_format = choice_of(message, "output_format", "txt");
  request.output_mode = choice_of(message, "output_mode", "translation");
  request.skip_existing = members.flag("skip_existing");
  return request;
}

CancelFolderRequest parse_cancel_folder(const Json& message) {
  return {.job_id = Members(message).string("job_id")};
}

LoadMangaRequest parse_load_manga_module(const Json& message) {
  const Members members(message);
  const std::string ocr_lang = members.text("ocr_lang");
  // `ocr_lang` wins over `source_lang` when it is not empty; if it is missing, null or "", the
  // latter is used.
  return {.source_lang = ocr_lang.empty() ? members.text("source_lang") : ocr_lang,
          .target_lang = members.text("target_lang")};
}

// Only a JSON true forces the unload; any other value is read as no force.
UnloadMangaRequest parse_unload_manga_module(const Json& message) {
  return {.force = Members(message).flag("force")};
}

MangaImageRequest parse_translate_manga_image(const Json& message) {
  const Members members(message);
  // The text getters take a numeric id as well, so 7 becomes "7". The language defaults apply to
  // missing or null members, while an empty string is kept as given.
  MangaImageRequest request{.job_id = members.trimmed_text("job_id"),
                            .file_path = members.text("file_path"),
                            .image_base64 = members.trimmed_text("image_base64"),
                            .source_lang = members.text("source_lang", "Japanese"),
                            .target_lang = members.text("target_lang", "English"),
                            .translator = members.text("translator"),
                            .save_step_outputs = members.flag("save_step_outputs"),
                            .persist_result = members.flag("persist_result")};
  // These three share one refusal, so with several faults the reading direction is reported before
  // the others. The fields still get valid values.
  request.reading_direction = reading_direction_of(members, request.refusal);
  request.translate_outside = translate_outside_of(members, request.refusal);
  request.cleaning = cleaning_of(members, request.refusal);
  return request;
}

MangaJobRequest parse_cancel_manga_translation(const Json& message) {
  return {.job_id = Members(message).trimmed_text("job_id")};
}

MangaJobRequest parse_cancel_manga_folder(const Json& message) {
  return {.job_id = Members(message).text("job_id")};
}

FolderImagesRequest parse_list_folder_images(const Json& message) {
  return {.folder_path = Members(message).text("folder_path")};
}

VolumePathRequest parse_volume_path(const Json& message) {
  return {.path = Members(message).trimmed_text("path")};
}

TranslateVolumeRequest parse_translate_volume(const Json& message) {
  const Members members(message);
  TranslateVolumeRequest request{.job_id = members.trimmed_text("job_id"),
                                 .path = members.trimmed_text("path"),
                                 .output_format = members.text("output_format", "cbz"),
                                 .source_lang = members.text("source_lang"),
                                 .target_lang = members.text("target_lang"),
                                 .translator = members.text("translator"),
                                 .restart = members.flag("restart")};
  // Runs before the helpers below, which leave an existing refusal alone; placed after them, this
  // plain assignment would replace theirs.
  if (request.output_format != "cbz" && request.output_format != "pdf" &&
      request.output_format != "folder")
    request.refusal = R"(Invalid 'output_format': expected "cbz", "pdf" or "folder")";
  request.reading_direction = reading_direction_of(members, request.refusal);
  request.translate_outside = translate_outside_of(members, request.refusal);
  request.cleaning = cleaning_of(members, request.refusal);
  return request;
}

RebuildVolumeRequest parse_rebuild_volume(const Json& message) {
  const Members members(message);
  RebuildVolumeRequest request{.path = members.trimmed_text("path"),
                               .output_format = members.text("output_format")};
  // Unlike a translation, a rebuild may leave the format out: empty means none was named and is
  // accepted, while any other text must be one of the three.
  if (!request.output_format.empty() && request.output_format != "cbz" &&
      request.output_format != "pdf" && request.output_format != "folder")
    request.refusal = R"(Invalid 'output_format': expected "cbz", "pdf" or "folder")";
  return request;
}

MangaFolderRequest parse_translate_manga_folder(const Json& message) {
  const Members members(message);
  // Ids and folders are trimmed, so a path of blanks counts as empty. Neither folder is checked
  // for being empty at this point.
  MangaFolderRequest request{.job_id = members.trimmed_text("job_id"),
                             .folder_path = members.trimmed_text("folder_path"),
                             .output_folder = members.trimmed_text("output_folder"),
                             .source_lang = members.text("source_lang", "Japanese"),
                             .target_lang = members.text("target_lang", "English"),
                             .translator = members.text("translator"),
                             .skip_existing = members.flag("skip_existing")};
  request.reading_direction = reading_direction_of(members, request.refusal);
  request.translate_outside = translate_outside_of(members, request.refusal);
  request.cleaning = cleaning_of(members, request.refusal);
  return request;
}

PathRequest parse_create_folder(const Json& message) {
  return path_request(message);
}

RenamePathRequest parse_rename_path(const Json& message) {
  RenamePathRequest request;
  static_cast<PathRequest&>(request) = path_request(message);
  // Both paths report into the same refusal, so a bad `path` hides a bad `new_path` until the
  // first is corrected.
  request.new_path = Members(message).strict_string("new_path", "", request.refusal);
  if (request.refusal.empty() && request.new_path.empty()) request.refusal = "No new_path provided";
  return request;
}

DeletePathRequest parse_delete_path(const Json& message) {
  DeletePathRequest request;
  static_cast<PathRequest&>(request) = path_request(message);
  const Json* recursive = Members(message).find("recursive");
  // A wrong type is refused instead of being taken as false, so the client learns that its wish
  // was not understood. Missing and null both mean not recursive.
  if (recursive && !recursive->is_boolean() && !recursive->is_null() && request.refusal.empty())
    request.refusal = "Invalid 'recursive': expected true or false";
  request.recursive = Members(message).flag("recursive");
  return request;
}

CancelFileRequest parse_cancel_file(const Json& message) {
  return {.file_path = Members(message).string("file_path")};
}

// Values that are no strings become empty here without a refusal.
AttachJobRequest parse_attach_job(const Json& message) {
  const Members members(message);
  return {.kind = members.string("kind"), .key = members.string("key")};
}

SetTranslationMemoryRequest parse_set_translation_memory(const Json& message) {
  SetTranslationMemoryRequest request;
  const Json* enabled = Members(message).find("enabled");
  // There is no default: a switch must be told which way to go, so missing and null are refused
  // just like a wrong type.
  if (!enabled || !enabled->is_boolean())
    request.refusal = "Invalid 'enabled': expected true or false";
  else
    request.enabled = enabled->get<bool>();
  return request;
}

ClearTranslationMemoryRequest parse_clear_translation_memory(const Json& message) {
  ClearTranslationMemoryRequest request;
  // Missing and null both give an empty engine; only another type is refused, so that a mistyped
  // name is not taken for no name.
  request.engine = Members(message).strict_string("engine", "", request.refusal, "");
  return request;
}

ExportScriptRequest parse_export_script(const Json& message) {
  ExportScriptRequest request;
  static_cast<PathRequest&>(request) = path_request(message);
  // Without a format the script is "txt". A fault in the path was recorded first and stays the one
  // reported.
  request.format =
      choice_of(Members(message), "format", {"txt", "json", "csv"},
                "Invalid 'format': expected \"txt\", \"json\" or \"csv\"", request.refusal);
  return request;
}

ImportScriptRequest parse_import_script(const Json& message) {
  ImportScriptRequest request;
  static_cast<PathRequest&>(request) = path_request(message);
  const Members members(message);
  request.script_path = members.strict_string("script_path", "", request.refusal);
  // Tested only when nothing was refused before, as a wrongly typed script_path also comes back
  // empty and already has its own message.
  if (request.refusal.empty() && request.script_path.empty())
    request.refusal = "No script_path provided";
  request.dry_run = members.flag("dry_run");
  request.force = members.flag("force");
  return request;
}

ReplaceInTranslationsRequest parse_replace_in_translations(const Json& message) {
  ReplaceInTranslationsRequest request;
  static_cast<PathRequest&>(request) = path_request(message);
  const Members members(message);
  // Neither text is trimmed, because blanks can be part of what is sought or put in. An empty
  // `find` is not refused here; the handler does that.
  request.find = members.strict_string("find", "", request.refusal);
  request.replace = members.strict_string("replace", "", request.refusal);
  request.whole_word = members.flag("whole_word");
  request.match_case = members.flag("match_case");
  request.dry_run = members.flag("dry_run");
  return request;
}

// Uses the shared path rules under another member name, so its refusals speak of folder_path.
PathRequest parse_get_glossary(const Json& message) {
  return path_request(message, "folder_path");
}

// All or nothing for the caller: the first bad entry sets the refusal and ends the reading, though
// entries read before it remain in the request and must then be ignored.
SetGlossaryRequest parse_set_glossary(const Json& message) {
  SetGlossaryRequest request;
  static_cast<PathRequest&>(request) = parse_get_glossary(message);
  if (!request.refusal.empty()) return request;
  const Json* entries = Members(message).find("entries");
  if (!entries || !entries->is_array()) {
    request.refusal = "Invalid 'entries': expected a list";
    return request;
  }
  for (std::size_t i = 0; i < entries->size(); ++i) {
    // An entry that is no object has no members, so its source reads as empty and it is refused
    // below without a separate type check.
    const Members entry((*entries)[i]);
    GlossaryEntry read{.source = std::string(trim_unicode(entry.string("source"))),
                       .target = std::string(trim_unicode(entry.string("target"))),
                       .note = std::string(trim_unicode(entry.string("note")))};
    // The terms are already trimmed, so blanks alone count as empty. The note may be empty.
    // Messages count from 1: a fault in `entries[0]` is reported as "Entry 1".
    if (read.source.empty() || read.target.empty()) {
      request.refusal = "Entry " + std::to_string(i + 1) + " needs a source and a target term";
      return request;
    }
    // The file would read such a line back as a comment, losing the entry.
    if (read.source.starts_with('#')) {
      request.refusal = "Entry " + std::to_string(i + 1) + ": a source term cannot start with '#'";
      return request;
    }
    request.entries.push_back(std::move(read));
  }
  return request;
}

namespace {

// Copies the member, so the request does not depend on the message staying alive. Null counts as
// not given.
std::optional<Json> present(const Json* member) {
  return member && !member->is_null() ? std::optional<Json>(*member) : std::nullopt;
}

// A volume's page when `volume` is given, its index under `index_member`.
std::optional<VolumePageAddress> volume_page_of(const Members& members, const char* index_member) {
  // A missing or blank volume means the request is about a file. The index is passed on as sent,
  // null when missing, and is not checked here.
  const std::string volume = members.trimmed_text("volume");
  if (volume.empty()) return std::nullopt;
  return VolumePageAddress{.volume = volume, .index = members.echoed(index_member, nullptr)};
}

}  // namespace

// Both ways of naming a page are read, and neither is required at this point; a request may arrive
// with an empty path and no volume.
MangaPageRequest parse_get_manga_page(const Json& message) {
  const Members members(message);
  return {.file_path = members.string("file_path"),
          .volume_page = volume_page_of(members, "index")};
}

MangaPageRequest parse_detect_manga_page(const Json& message) {
  return {.file_path = Members(message).string("file_path")};
}

RenderMangaPageRequest parse_render_manga_page(const Json& message) {
  const Members members(message);
  RenderMangaPageRequest request{.file_path = members.trimmed_text("file_path"),
                                 .page = present(members.find("page")),
                                 .blocks = present(members.find("blocks")),
                                 .image_base64 = members.trimmed_text("image_base64"),
                                 .volume_page = volume_page_of(members, "index")};
  const Json* masks = members.find("masks");
  // Masks are optional, so missing or null ends the parsing with none and without a refusal.
  if (!masks || masks->is_null()) return request;
  // One text serves each kind of fault in the list, as it spells out the whole expected form.
  const char* shape = R"("masks" must be a list of {"index": block index, "mask": PNG as base64})";
  if (!masks->is_array()) {
    request.refusal = shape;
    return request;
  }
  for (const Json& entry : *masks) {
    const Members fields(entry);
    const Json* index = fields.find("index");
    const Json* mask = fields.find("mask");
    std::string png;
    // Text that is not valid base64 makes the decoder throw; it is treated like an empty mask, so
    // both end in the same refusal below.
    try {
      if (mask && mask->is_string())
        png = base64_decode(strip_data_url_prefix(mask->get<std::string>()));
    } catch (const std::invalid_argument&) {
      png.clear();
    }
    // Needs a non-negative whole number: -1, 2.5 and "2" are refused. Whether a block with that
    // index exists is not checked here.
    if (!index || !index->is_number_unsigned() || png.empty()) {
      request.refusal = shape;
      return request;
    }
    request.masks.emplace_back(index->get<std::size_t>(), std::move(png));
  }
  return request;
}

// "index" is the block here, so the page within a volume goes by "page_index"; in the page
// requests above, "index" is the page itself.
MangaPageMaskRequest parse_get_manga_page_mask(const Json& message) {
  const Members members(message);
  return {.file_path = members.trimmed_text("file_path"),
          .index = members.echoed("index", nullptr),
          .page = present(members.find("page")),
          .image_base64 = members.trimmed_text("image_base64"),
          .volume_page = volume_page_of(members, "page_index")};
}

RetranslateBlockRequest parse_retranslate_block(const Json& message) {
  const Members members(message);
  const Json* text = members.find("text");
  return {
      .file_path = members.trimmed_text("file_path"),
      .index = members.echoed("index", nullptr),
      .translator = members.text("translator"),
      .text = text && text->is_string() ? std::optional(text->get<std::string>()) : std::nullopt,
      .page = present(members.find("page")),
      .volume_page = volume_page_of(members, "page_index")};
}

// Concerns the whole page, so there is no block index, yet the volume page is still named
// "page_index" as in the block request.
RetranslatePageRequest parse_retranslate_page(const Json& message) {
  const Members members(message);
  return {.file_path = members.trimmed_text("file_path"),
          .translator = members.text("translator"),
          .page = present(members.find("page")),
          .volume_page = volume_page_of(members, "page_index")};
}

}  // namespace pw
