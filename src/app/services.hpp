#pragma once

#include <memory>

#include "core/layout.hpp"
#include "translators/litellm_config.hpp"
#include "translators/translator_registry.hpp"

namespace pw {

// What the whole process shares, built once by the application and passed
// down by reference: the layout (resolved once), the LLM-service settings
// store and the translator registry, which starts with `google` loaded.
// Members are destroyed in reverse order: the registry (and its engine
// thread) before the store it uses.
struct Services {
  explicit Services(Layout resolved);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const Layout layout;
  const std::shared_ptr<LiteLLMConfigStore> litellm_store;
  TranslatorRegistry registry;
};

}  // namespace pw
