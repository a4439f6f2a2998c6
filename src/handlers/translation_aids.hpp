#pragma once

#include <filesystem>
#include <memory>

#include "core/async.hpp"
#include "core/replies.hpp"
#include "handlers/requests.hpp"
#include "server/connection.hpp"
#include "translators/glossary.hpp"
#include "translators/translation_memory.hpp"

namespace pw {

// The translation memory's switch, statistics and clearing, and the
// workspace folders' glossaries. Every database and file access runs off the
// loop.
class TranslationAidsDispatcher {
 public:
  TranslationAidsDispatcher(std::shared_ptr<TranslationMemory> memory,
                            std::shared_ptr<GlossaryStore> glossaries,
                            std::filesystem::path workspace_root);

  Awaitable<void> set_translation_memory(const ConnectionPtr& connection,
                                         SetTranslationMemoryRequest request);
  Awaitable<void> get_translation_memory_stats(const ConnectionPtr& connection);
  Awaitable<void> clear_translation_memory(const ConnectionPtr& connection,
                                           ClearTranslationMemoryRequest request);
  Awaitable<void> get_glossary(const ConnectionPtr& connection, PathRequest request);
  Awaitable<void> set_glossary(const ConnectionPtr& connection, SetGlossaryRequest request);

 private:
  // The folder a glossary request names, or why it is refused.
  struct Folder {
    std::filesystem::path path;
    Refusal refusal;
  };
  Folder locate(const PathRequest& request) const;

  std::shared_ptr<TranslationMemory> memory_;
  std::shared_ptr<GlossaryStore> glossaries_;
  std::filesystem::path workspace_root_;
};

}  // namespace pw
