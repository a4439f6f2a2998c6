// The one place that says which handler answers which message type.

#include "app/message_table.hpp"

namespace pw {

namespace {

// A table entry calling `method` of the family object, which the entry keeps alive.
template <class Family>
MessageHandler entry(std::shared_ptr<Family> family,
                     Awaitable<void> (Family::*method)(const ConnectionPtr&, const Json&)) {
  return
      [family = std::move(family), method](const ConnectionPtr& connection, const Json& message) {
        return ((*family).*method)(connection, message);
      };
}

// The start and cancel entries of a family's folder batches.
template <class Family>
void add_folder_batch(MessageTable& table, const std::shared_ptr<Family>& family, const char* start,
                      const char* cancel) {
  table
      .add(start,
           [family](const ConnectionPtr& connection, const Json& message) {
             return family->folder_batches().start(connection, message);
           })
      .add(cancel, [family](const ConnectionPtr& connection, const Json& message) {
        return family->folder_batches().cancel(connection, message);
      });
}

template <class Family>
DisconnectHandler disconnect(std::shared_ptr<Family> family) {
  return [family = std::move(family)](const ConnectionPtr& connection) {
    return family->on_disconnect(connection);
  };
}

}  // namespace

void add_translation_messages(MessageTable& table,
                              std::shared_ptr<TranslationControlDispatcher> h) {
  using T = TranslationControlDispatcher;
  table.add("translate", entry(h, &T::translate))
      .add("change_language", entry(h, &T::change_language))
      .add("load_translator", entry(h, &T::load_translator))
      .add("unload_translator", entry(h, &T::unload_translator))
      .add("set_translator", entry(h, &T::set_translator))
      .add("get_translator_status", entry(h, &T::get_translator_status))
      .add("configure_litellm", entry(h, &T::configure_litellm));
}

void add_text_messages(MessageTable& table, std::shared_ptr<TextJobsDispatcher> h) {
  using T = TextJobsDispatcher;
  table.add("translate_file", entry(h, &T::start_file))
      .add("cancel_file_translation", entry(h, &T::cancel_file))
      .add_disconnect(disconnect(h));
  add_folder_batch(table, h, "translate_txt_folder", "cancel_txt_folder");
}

void add_epub_messages(MessageTable& table, std::shared_ptr<EpubJobsDispatcher> h) {
  using T = EpubJobsDispatcher;
  table.add("translate_epub", entry(h, &T::start_book))
      .add("cancel_epub_translation", entry(h, &T::cancel_book))
      .add("get_epub_translation_status", entry(h, &T::send_status))
      .add_disconnect(disconnect(h));
  add_folder_batch(table, h, "translate_epub_folder", "cancel_epub_folder");
}

void add_manga_messages(MessageTable& table, std::shared_ptr<MangaDispatcher> h) {
  using T = MangaDispatcher;
  table.add("get_manga_module_status", entry(h, &T::get_status))
      .add("load_manga_module", entry(h, &T::load))
      .add("unload_manga_module", entry(h, &T::unload))
      .add("translate_manga_image", entry(h, &T::translate_image))
      .add("cancel_manga_translation", entry(h, &T::cancel_image))
      .add("list_folder_images", entry(h, &T::list_folder_images))
      .add("translate_manga_folder", entry(h, &T::translate_folder))
      .add("cancel_manga_folder", entry(h, &T::cancel_folder))
      .add_disconnect(disconnect(h));
}

MessageTable message_table(const MessageHandlers& handlers) {
  MessageTable table;
  add_translation_messages(table, handlers.translation);
  add_text_messages(table, handlers.text);
  add_epub_messages(table, handlers.epub);
  add_manga_messages(table, handlers.manga);
  return table;
}

namespace {

template <class Family>
MessageTable table_of(void (*add)(MessageTable&, std::shared_ptr<Family>),
                      std::shared_ptr<Family> handlers) {
  MessageTable table;
  add(table, std::move(handlers));
  return table;
}

}  // namespace

MessageTable messages_of(std::shared_ptr<TranslationControlDispatcher> handlers) {
  return table_of(&add_translation_messages, std::move(handlers));
}

MessageTable messages_of(std::shared_ptr<TextJobsDispatcher> handlers) {
  return table_of(&add_text_messages, std::move(handlers));
}

MessageTable messages_of(std::shared_ptr<EpubJobsDispatcher> handlers) {
  return table_of(&add_epub_messages, std::move(handlers));
}

MessageTable messages_of(std::shared_ptr<MangaDispatcher> handlers) {
  return table_of(&add_manga_messages, std::move(handlers));
}

}  // namespace pw
