#pragma once

#include "server/dispatcher.hpp"
#include "translators/translator_registry.hpp"

namespace pw {

// Single-string translation, the language pair, backend loading and
// selection, status and the LLM-service settings. Every registry call runs on
// the worker pool: the registry lock is held through whole translations, and
// waiting for it on the loop would stall every connection.
class TranslationControlDispatcher : public Dispatcher {
 public:
  explicit TranslationControlDispatcher(TranslatorRegistry& registry) : registry_(registry) {}

  Awaitable<bool> handle(const std::string& type, const ConnectionPtr& connection,
                         const Json& message) override;

 private:
  Awaitable<void> translate(const ConnectionPtr& connection, const Json& message);
  Awaitable<void> change_language(const ConnectionPtr& connection, const Json& message);
  Awaitable<void> backend_action(const std::string& type, const ConnectionPtr& connection,
                                 const Json& message);
  Awaitable<void> status(const ConnectionPtr& connection);
  Awaitable<void> configure_litellm(const ConnectionPtr& connection, const Json& message);

  TranslatorRegistry& registry_;
};

}  // namespace pw
