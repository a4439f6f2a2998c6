#pragma once

#include <memory>

#include "core/layout.hpp"
#include "openrouter/request_pool.hpp"
#include "translators/apertium_catalog.hpp"
#include "translators/glossary.hpp"
#include "translators/litellm_config.hpp"
#include "translators/translation_memory.hpp"
#include "translators/translator_registry.hpp"
#include "volumes/volume_library.hpp"

namespace pw {

// What the whole process shares, built once by the application and passed
// down by reference: the layout (resolved once), the LLM-service settings
// store, the translator registry (which starts with `google` loaded) and the
// request pool of the web-service processors. Members are destroyed in
// reverse order: the request pool's threads are joined first, then the
// registry (and its engine thread) goes before the store it uses. The event
// loop's worker pool belongs to the loop (see WorkerPoolService).
struct Services {
  explicit Services(Layout resolved);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const Layout layout;
  const std::shared_ptr<LiteLLMConfigStore> litellm_store;
  const std::shared_ptr<TranslationMemory> translation_memory;
  const std::shared_ptr<GlossaryStore> glossaries;
  // What Apertium has installed, read at start and at each load of its backend.
  const std::shared_ptr<ApertiumCatalog> apertium;
  TranslatorRegistry registry;
  RequestPool request_pool;
  // Open volumes, shared by the messages and the HTTP route of their pages.
  const std::shared_ptr<VolumeLibrary> volumes = std::make_shared<VolumeLibrary>();
};

}  // namespace pw
