// The one place that says which handler answers which message type.

#include "app/message_table.hpp"

#include "app/services.hpp"

namespace pw {

namespace {

// A table entry: `parse` reads the message into its request, then `method`
// of the family object (which the entry keeps alive) handles it. Entries whose
// handler may wait long (an engine, a model, a page) are added with
// Dispatch::own_task, so the connection reads its next message meanwhile.
template <class Family, class Request>
MessageHandler entry(std::shared_ptr<Family> family, Request (*parse)(const Json&),
                     Awaitable<void> (Family::*method)(const ConnectionPtr&, Request)) {
  // Family is deduced from both the pointer and the method, so the method must be declared in that
  // very class; an inherited one would name its base and not compile. Request must likewise be the
  // exact type that `parse` returns.
  return [family = std::move(family), parse, method](const ConnectionPtr& connection,
                                                     const Json& message) {
    // The parse runs while the handler is being called, before the method's awaitable exists, so
    // an error thrown by `parse` leaves the handler call itself. The request is passed by value
    // and belongs to the method, but the connection is a reference and the object a plain `this`:
    // the caller's pointer and this table entry must both outlast the awaitable.
    return ((*family).*method)(connection, parse(message));
  };
}

// A table entry for a message that has no members to read.
template <class Family>
MessageHandler entry(std::shared_ptr<Family> family,
                     Awaitable<void> (Family::*method)(const ConnectionPtr&)) {
  // Chosen when no parse function is given; the message's content is ignored, so extra members in
  // it do no harm.
  return [family = std::move(family), method](const ConnectionPtr& connection, const Json&) {
    return ((*family).*method)(connection);
  };
}

// The start and cancel entries of a family's folder batches.
template <class Family>
void add_folder_batch(MessageTable& table, const std::shared_ptr<Family>& family, const char* start,
                      const char* cancel) {
  // Both families' folder messages are read by the same two parse functions, so a text folder and
  // an EPUB folder request have the same form; only the message names and the batch object differ.
  table
      .add(start,
           [family](const ConnectionPtr& connection, const Json& message) {
             // The batch object is asked for on each message, through the family pointer that this
             // closure holds a copy of.
             return family->folder_batches().start(connection, parse_translate_folder(message));
           })
      .add(cancel, [family](const ConnectionPtr&, const Json& message) {
        // The connection is not handed on, so the batch to stop is picked from the message alone.
        return family->folder_batches().cancel(parse_cancel_folder(message));
      });
}

}  // namespace

void add_translation_messages(MessageTable& table,
                              const std::shared_ptr<TranslationControlDispatcher>& h) {
  using T = TranslationControlDispatcher;
  // With its own task a handler can be overtaken: after load_translator, a set_translator on the
  // same connection may be handled while the load is still running. Handlers added with `own` must
  // cope with that.
  constexpr Dispatch own = Dispatch::own_task;
  table.add("translate", entry(h, parse_translate, &T::translate), own)
      .add("change_language", entry(h, parse_change_language, &T::change_language))
      .add("load_translator", entry(h, parse_load_translator, &T::load_translator), own)
      .add("unload_translator", entry(h, parse_unload_translator, &T::unload_translator), own)
      .add("set_translator", entry(h, parse_set_translator, &T::set_translator))
      .add("get_translator_status", entry(h, &T::get_translator_status))
      .add("configure_litellm", entry(h, parse_configure_litellm, &T::configure_litellm), own)
      .add("get_litellm_config", entry(h, &T::get_litellm_config), own);
}

void add_text_messages(MessageTable& table, const std::shared_ptr<TextJobsDispatcher>& h) {
  using T = TextJobsDispatcher;
  // Neither entry asks for its own task, so a wait inside start_file would hold up the
  // connection's next message, including the cancel_file_translation meant for that file.
  table.add("translate_file", entry(h, parse_translate_file, &T::start_file))
      .add("cancel_file_translation", entry(h, parse_cancel_file, &T::cancel_file));
  add_folder_batch(table, h, "translate_txt_folder", "cancel_txt_folder");
}

void add_epub_messages(MessageTable& table, const std::shared_ptr<EpubJobsDispatcher>& h) {
  using T = EpubJobsDispatcher;
  constexpr Dispatch own = Dispatch::own_task;
  // Cancelling a book reads its message with parse_cancel_file, the parser of the text family, so
  // a change to that request reaches both families. The status and segment queries get tasks of
  // their own, while starting and cancelling do not.
  table.add("translate_epub", entry(h, parse_translate_epub, &T::start_book))
      .add("cancel_epub_translation", entry(h, parse_cancel_file, &T::cancel_book))
      .add("get_epub_translation_status",
           entry(h, parse_get_epub_translation_status, &T::send_status), own)
      .add("get_epub_segments", entry(h, parse_get_epub_segments, &T::send_segments), own);
  add_folder_batch(table, h, "translate_epub_folder", "cancel_epub_folder");
}

void add_manga_messages(MessageTable& table, const std::shared_ptr<MangaHandlers>& h) {
  // Each part shares the ownership of the whole family.
  const std::shared_ptr<MangaModule> module(h, &h->module);
  // The aliasing constructor: the pointer is the member's address, the reference count is that of
  // `h`. A shared_ptr made from the address alone would try to delete a member of a living object.
  // Typed pointers to the parts also let `entry` match each one with methods of its own class.
  const std::shared_ptr<MangaPageJobs> pages(h, &h->pages);
  const std::shared_ptr<MangaFolderBatch> folders(h, &h->folders);
  const std::shared_ptr<MangaPageEditor> editor(h, &h->editor);
  const std::shared_ptr<MangaVolumes> volumes(h, &h->volumes);
  const std::shared_ptr<MangaVolumeJobs> volume_jobs(h, &h->volume_jobs);
  const std::shared_ptr<Proofreading> proofreading(h, &h->proofreading);
  constexpr Dispatch own = Dispatch::own_task;
  using M = MangaModule;
  using P = MangaPageJobs;
  using F = MangaFolderBatch;
  using E = MangaPageEditor;
  using V = MangaVolumeJobs;
  // Starts and cancels of pages, folders and volumes stay without a task of their own, so a cancel
  // is not queued behind one. cancel_volume shares parse_cancel_manga_folder with the folder
  // batch, and list_volume_pages shares parse_volume_path with get_volume_status; a change to
  // either parser affects both messages.
  table.add("get_manga_module_status", entry(module, &M::get_status))
      .add("load_manga_module", entry(module, parse_load_manga_module, &M::load), own)
      .add("unload_manga_module", entry(module, parse_unload_manga_module, &M::unload), own)
      .add("translate_manga_image", entry(pages, parse_translate_manga_image, &P::start))
      .add("cancel_manga_translation", entry(pages, parse_cancel_manga_translation, &P::cancel))
      .add("list_folder_images", entry(folders, parse_list_folder_images, &F::list_images), own)
      .add("translate_manga_folder", entry(folders, parse_translate_manga_folder, &F::start))
      .add("cancel_manga_folder", entry(folders, parse_cancel_manga_folder, &F::cancel))
      .add("get_manga_page", entry(editor, parse_get_manga_page, &E::get_page), own)
      .add("render_manga_page", entry(editor, parse_render_manga_page, &E::render_page), own)
      .add("detect_manga_page", entry(editor, parse_detect_manga_page, &E::detect_page), own)
      .add("get_manga_page_mask", entry(editor, parse_get_manga_page_mask, &E::get_mask), own)
      .add("list_volume_pages", entry(volumes, parse_volume_path, &MangaVolumes::list_pages), own)
      .add("translate_volume", entry(volume_jobs, parse_translate_volume, &V::start))
      .add("cancel_volume", entry(volume_jobs, parse_cancel_manga_folder, &V::cancel))
      .add("get_volume_status", entry(volume_jobs, parse_volume_path, &V::get_status), own)
      .add("rebuild_volume", entry(volume_jobs, parse_rebuild_volume, &V::rebuild), own)
      .add("retranslate_block", entry(editor, parse_retranslate_block, &E::retranslate_block), own)
      .add("retranslate_page", entry(editor, parse_retranslate_page, &E::retranslate_page), own)
      .add("export_script", entry(proofreading, parse_export_script, &Proofreading::export_script),
           own)
      .add("import_script", entry(proofreading, parse_import_script, &Proofreading::import_script),
           own)
      .add("replace_in_translations",
           entry(proofreading, parse_replace_in_translations,
                 &Proofreading::replace_in_translations),
           own);
}

void add_file_messages(MessageTable& table, const std::shared_ptr<WorkspaceFilesDispatcher>& h) {
  using T = WorkspaceFilesDispatcher;
  // Without tasks of their own these run in the order sent: a create_folder followed by a
  // rename_path of the new folder finds it there.
  table.add("create_folder", entry(h, parse_create_folder, &T::create_folder))
      .add("rename_path", entry(h, parse_rename_path, &T::rename_path))
      .add("delete_path", entry(h, parse_delete_path, &T::delete_path));
}

void add_job_messages(MessageTable& table, const std::shared_ptr<JobRegistry>& h) {
  using T = JobRegistry;
  // The disconnect hook belongs to the registry, not to a job family, so the full table gets it
  // once although text, EPUB and manga jobs all use the registry.
  table.add("list_jobs", entry(h, &T::list_jobs))
      .add("attach_job", entry(h, parse_attach_job, &T::attach_job))
      .add_disconnect([h](const ConnectionPtr& connection) { return h->leave(connection); });
}

void add_translation_aids_messages(MessageTable& table,
                                   const std::shared_ptr<TranslationAidsDispatcher>& h) {
  using T = TranslationAidsDispatcher;
  table
      .add("set_translation_memory",
           entry(h, parse_set_translation_memory, &T::set_translation_memory))
      .add("get_translation_memory_stats", entry(h, &T::get_translation_memory_stats))
      .add("clear_translation_memory",
           entry(h, parse_clear_translation_memory, &T::clear_translation_memory))
      .add("get_glossary", entry(h, parse_get_glossary, &T::get_glossary))
      .add("set_glossary", entry(h, parse_set_glossary, &T::set_glossary));
}

// The translation, text, epub and manga handlers must be set, as they are added without a test.
// The other three may be null, and their messages are then absent from the table.
MessageTable message_table(const MessageHandlers& handlers) {
  MessageTable table;
  add_translation_messages(table, handlers.translation);
  add_text_messages(table, handlers.text);
  add_epub_messages(table, handlers.epub);
  add_manga_messages(table, handlers.manga);
  if (handlers.files) add_file_messages(table, handlers.files);
  // Without a registry the table also lacks the disconnect hook, so nothing here ends the jobs of
  // a closed connection.
  if (handlers.jobs) add_job_messages(table, handlers.jobs);
  if (handlers.aids) add_translation_aids_messages(table, handlers.aids);
  return table;
}

MessageHandlers message_handlers(Services& services, Executor loop) {
  const Layout& layout = services.layout;
  // One registry for the three job families, so that list_jobs and the disconnect hook cover text,
  // EPUB and manga jobs together.
  auto jobs = std::make_shared<JobRegistry>();
  // Built ahead of the returned struct because the translation dispatcher's status callback needs
  // it as well. `loop` can be moved from, being used nowhere else here.
  auto manga = std::make_shared<MangaHandlers>(
      std::move(loop), services.registry, services.request_pool, layout.workspace_root,
      layout.files_dir, jobs, page_module_factory(), services.volumes);
  // The callback holds a shared pointer to the manga family, which therefore lives at least as
  // long as the translation dispatcher, even if the table's manga entries are gone.
  return {
      .translation = std::make_shared<TranslationControlDispatcher>(
          services.registry,
          [manga](const ConnectionPtr&) { return manga->module.status_report(); }),
      .text = std::make_shared<TextJobsDispatcher>(services.registry, layout.workspace_root,
                                                   layout.files_dir, jobs),
      .epub = std::make_shared<EpubJobsDispatcher>(services.registry, layout.workspace_root,
                                                   layout.files_dir, jobs),
      .manga = manga,
      .files = std::make_shared<WorkspaceFilesDispatcher>(layout.workspace_root, layout.files_dir),
      .jobs = jobs,
      .aids = std::make_shared<TranslationAidsDispatcher>(
          services.translation_memory, services.glossaries, layout.workspace_root)};
}

namespace {

// `add` and `handlers` must agree on Family, so pairing an adder with another family's handlers
// does not compile.
template <class Family>
MessageTable table_of(void (*add)(MessageTable&, const std::shared_ptr<Family>&),
                      const std::shared_ptr<Family>& handlers) {
  MessageTable table;
  add(table, handlers);
  return table;
}

// A family's table alone still ends a closed connection's jobs of that family.
template <class Family>
MessageTable jobs_table_of(void (*add)(MessageTable&, const std::shared_ptr<Family>&),
                           const std::shared_ptr<Family>& handlers) {
  // The registry is the family's own, so the hook added below reaches the very jobs that its start
  // messages create.
  std::shared_ptr<JobRegistry> jobs = handlers->jobs();
  MessageTable table = table_of(add, handlers);
  // Has to be added here because the family adders register no hook; in the full table
  // add_job_messages does it. Adding it to an adder too would call leave more than once per closed
  // connection. Such a table still has no list_jobs or attach_job.
  table.add_disconnect([jobs](const ConnectionPtr& connection) { return jobs->leave(connection); });
  return table;
}

}  // namespace

// The overload is picked by the handler type. This family goes through table_of, so its table has
// no disconnect hook.
MessageTable messages_of(const std::shared_ptr<TranslationControlDispatcher>& handlers) {
  return table_of(&add_translation_messages, handlers);
}

MessageTable messages_of(const std::shared_ptr<TextJobsDispatcher>& handlers) {
  return jobs_table_of(&add_text_messages, handlers);
}

MessageTable messages_of(const std::shared_ptr<EpubJobsDispatcher>& handlers) {
  return jobs_table_of(&add_epub_messages, handlers);
}

// The hook covers page, folder and volume jobs as far as they are in the registry that the
// family's jobs() returns.
MessageTable messages_of(const std::shared_ptr<MangaHandlers>& handlers) {
  return jobs_table_of(&add_manga_messages, handlers);
}

MessageTable messages_of(const std::shared_ptr<WorkspaceFilesDispatcher>& handlers) {
  return table_of(&add_file_messages, handlers);
}

// Like the file messages, these keep no jobs for a connection, so closing one needs no hook.
MessageTable messages_of(const std::shared_ptr<TranslationAidsDispatcher>& handlers) {
  return table_of(&add_translation_aids_messages, handlers);
}

}  // namespace pw
