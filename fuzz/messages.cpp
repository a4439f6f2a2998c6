// Incoming WebSocket text: the router's envelope check, then every message
// reader. Readers promise never to throw, and whatever they echo back must
// serialise.

#include <cstdint>

#include "core/json.hpp"
#include "core/replies.hpp"
#include "fuzz_support.hpp"
#include "handlers/requests.hpp"
#include "server/message_router.hpp"

namespace {

using pw::Json;

// Request is deduced from the reader's return type, so a call names only the parse function. That
// works for a plain function taking `const Json&`; an overloaded name would leave the deduction
// ambiguous. The parsed result is dropped, because here the property under test is that the call
// returns at all.
template <class Request>
void read(const Json& message, Request (*reader)(const Json&)) {
  const Request request = reader(message);
  (void)request;
}

}  // namespace

// There is no try block around the calls, so an exception from a reader or from dump_message ends
// the process and libFuzzer keeps the input. An accepted message goes through the whole list of
// readers whatever its type says, so each one also meets messages meant for another, with its own
// fields absent or of the wrong kind.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pw::Envelope envelope = pw::read_envelope(pw::fuzz::as_text(data, size));
  if (envelope.refusal) {
    // A refusal with no "type" falls back to the empty string and fails this check as well.
    pw::fuzz::check(envelope.refusal->value("type", "") == "error", "a refusal is an error reply");
    return 0;
  }
  // A reference into `envelope`, which therefore has to stay alive until the last reader has run.
  const Json& message = envelope.message;
  pw::fuzz::check(message.is_object(), "an accepted envelope is an object");
  (void)pw::dump_message(pw::error_message("Unknown message type: " + pw::shown_type(message),
                                           pw::ErrorCode::unknown_type));

  // Where the result is kept, chosen fields are put into a fresh Json object and dumped. The text
  // produced is discarded; what counts is that dumping does not throw. A new reader whose strings
  // are sent back to the client belongs in this form, not in read().
  const auto translate = pw::parse_translate(message);
  (void)pw::dump_message(Json{{"request_id", translate.request_id}, {"text", translate.text}});
  read(message, pw::parse_change_language);
  const auto translator = pw::parse_load_translator(message);
  (void)pw::dump_message(Json{{"backend", translator.backend}});
  read(message, pw::parse_set_translator);
  read(message, pw::parse_unload_translator);
  const auto litellm = pw::parse_configure_litellm(message);
  (void)pw::dump_message(Json{{"model", litellm.model}});
  const auto file = pw::parse_translate_file(message);
  (void)pw::dump_message(Json{{"file_path", file.file_path}, {"output_mode", file.output_mode}});
  const auto book = pw::parse_translate_epub(message);
  (void)pw::dump_message(Json{{"output_format", book.output_format}});
  read(message, pw::parse_get_epub_translation_status);
  read(message, pw::parse_get_epub_segments);
  const auto folder = pw::parse_translate_folder(message);
  (void)pw::dump_message(Json{{"job_id", folder.job_id},
                              {"output_format", folder.output_format},
                              {"output_mode", folder.output_mode}});
  read(message, pw::parse_cancel_folder);
  read(message, pw::parse_cancel_file);
  read(message, pw::parse_load_manga_module);
  read(message, pw::parse_unload_manga_module);
  read(message, pw::parse_translate_manga_image);
  read(message, pw::parse_cancel_manga_translation);
  read(message, pw::parse_cancel_manga_folder);
  read(message, pw::parse_list_folder_images);
  read(message, pw::parse_translate_manga_folder);
  read(message, pw::parse_retranslate_page);
  read(message, pw::parse_render_manga_page);
  read(message, pw::parse_get_manga_page_mask);
  read(message, pw::parse_volume_path);
  read(message, pw::parse_translate_volume);
  read(message, pw::parse_rebuild_volume);
  read(message, pw::parse_get_manga_page);
  read(message, pw::parse_retranslate_block);
  const auto created = pw::parse_create_folder(message);
  (void)pw::dump_message(Json{{"path", created.path}});
  read(message, pw::parse_rename_path);
  read(message, pw::parse_delete_path);
  read(message, pw::parse_attach_job);
  read(message, pw::parse_set_translation_memory);
  const auto cleared = pw::parse_clear_translation_memory(message);
  (void)pw::dump_message(Json{{"engine", cleared.engine}});
  const auto glossary = pw::parse_set_glossary(message);
  (void)pw::dump_message(Json{{"folder_path", glossary.path}});
  // Entries are dumped one at a time, so a failure points to a single entry; an empty glossary
  // skips the loop.
  for (const auto& entry : glossary.entries)
    (void)pw::dump_message(
        Json{{"source", entry.source}, {"target", entry.target}, {"note", entry.note}});
  read(message, pw::parse_get_glossary);
  const auto exported = pw::parse_export_script(message);
  (void)pw::dump_message(Json{{"path", exported.path}, {"format", exported.format}});
  const auto imported = pw::parse_import_script(message);
  (void)pw::dump_message(Json{{"script_path", imported.script_path}});
  const auto replaced = pw::parse_replace_in_translations(message);
  (void)pw::dump_message(Json{{"find", replaced.find}, {"replace", replaced.replace}});
  return 0;
}
