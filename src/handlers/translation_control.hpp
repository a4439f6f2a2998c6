#pragma once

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
  explicit TranslationControlDispatcher(TranslatorRegistry& registry) : registry_(registry) {}

  Awaitable<void> translate(const ConnectionPtr& connection, TranslateRequest request);
  Awaitable<void> change_language(const ConnectionPtr& connection, ChangeLanguageRequest request);
  Awaitable<void> load_translator(const ConnectionPtr& connection, TranslatorRequest request);
  Awaitable<void> unload_translator(const ConnectionPtr& connection, TranslatorRequest request);
  Awaitable<void> set_translator(const ConnectionPtr& connection, TranslatorRequest request);
  Awaitable<void> get_translator_status(const ConnectionPtr& connection);
  Awaitable<void> configure_litellm(const ConnectionPtr& connection,
                                    ConfigureLitellmRequest request);

 private:
  Awaitable<void> backend_action(const std::string& type, const ConnectionPtr& connection,
                                 TranslatorRequest request);

  TranslatorRegistry& registry_;
};

}  // namespace pw
