#pragma once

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

  Awaitable<void> translate(const ConnectionPtr& connection, const Json& message);
  Awaitable<void> change_language(const ConnectionPtr& connection, const Json& message);
  Awaitable<void> load_translator(const ConnectionPtr& connection, const Json& message);
  Awaitable<void> unload_translator(const ConnectionPtr& connection, const Json& message);
  Awaitable<void> set_translator(const ConnectionPtr& connection, const Json& message);
  Awaitable<void> get_translator_status(const ConnectionPtr& connection, const Json& message);
  Awaitable<void> configure_litellm(const ConnectionPtr& connection, const Json& message);

 private:
  Awaitable<void> backend_action(const std::string& type, const ConnectionPtr& connection,
                                 const Json& message);

  TranslatorRegistry& registry_;
};

}  // namespace pw
