#pragma once

#include <functional>

#include "handlers/requests.hpp"
#include "server/connection.hpp"
#include "translators/translator_registry.hpp"

namespace pw {

// Single-string translation, the language pair, backend loading and
// selection, status and the LLM-service settings. Status and selection read
// and change the registry without waiting for a running translation;
// translations and loads run on the registry's engine thread.
class TranslationControlDispatcher {
 public:
  // The manga module's status report, for the `state_changed` news other
  // connections get; without it they hear an empty report.
  using MangaStatus = std::function<Json(const ConnectionPtr& requester)>;

  explicit TranslationControlDispatcher(TranslatorRegistry& registry,
                                        MangaStatus manga_status = nullptr)
      : registry_(registry), manga_status_(std::move(manga_status)) {}

  Awaitable<void> translate(const ConnectionPtr& connection, TranslateRequest request);
  Awaitable<void> change_language(const ConnectionPtr& connection, ChangeLanguageRequest request);
  Awaitable<void> load_translator(const ConnectionPtr& connection, TranslatorRequest request);
  Awaitable<void> unload_translator(const ConnectionPtr& connection, TranslatorRequest request);
  Awaitable<void> set_translator(const ConnectionPtr& connection, TranslatorRequest request);
  Awaitable<void> get_translator_status(const ConnectionPtr& connection);
  Awaitable<void> configure_litellm(const ConnectionPtr& connection,
                                    ConfigureLitellmRequest request);
  Awaitable<void> get_litellm_config(const ConnectionPtr& connection);

 private:
  Awaitable<void> backend_action(const std::string& type, const ConnectionPtr& connection,
                                 TranslatorRequest request);

  // Tells the other connections when the registry's state differs from `before`.
  void announce_if_changed(const ConnectionPtr& requester, const RegistryStatus& before);

  TranslatorRegistry& registry_;
  MangaStatus manga_status_;
};

}  // namespace pw
