#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "page_common/base_translator.hpp"
#include "translators/translator_registry.hpp"

namespace pw {

// The page pipeline's translator in the manga service: every call goes to the
// process-wide registry with a language pair (and backend) for that call
// only, so pages never change the languages other features have set. A
// page's texts go together, in one request where the engine takes context.
class SharedTranslatorAdapter : public BaseTranslator {
 public:
  explicit SharedTranslatorAdapter(TranslatorRegistry& registry,
                                   std::string source_lang = "Japanese",
                                   std::string target_lang = "English",
                                   std::string backend_name = "");

  std::string translate(const std::string& text,
                        const std::optional<std::string>& target_lang = std::nullopt) override;
  std::vector<std::string> translate(
      const std::vector<std::string>& texts,
      const std::optional<std::string>& target_lang = std::nullopt) override;
  // With a source language for this call too.
  std::string translate(const std::string& text, const std::optional<std::string>& target_lang,
                        const std::optional<std::string>& source_lang);
  std::vector<std::string> translate(const std::vector<std::string>& texts,
                                     const std::optional<std::string>& target_lang,
                                     const std::optional<std::string>& source_lang);

  // Written by the job routine before each page.
  std::string source_lang;
  std::string target_lang;
  std::string backend_name;      // empty: the registry's active backend
  std::filesystem::path folder;  // the page's folder, for its glossary; empty: the workspace's
  // The text before the page (earlier pages, or the rest of the page for one
  // block), oldest first; engines that take context are shown it.
  std::vector<ContextPair> context;
  // What the translations since it was last cleared cost.
  TranslationUsage usage;

 private:
  std::pair<std::string, std::string> codes(const std::optional<std::string>& target,
                                            const std::optional<std::string>& source) const;
  template <typename Call>
  auto forwarded(Call call);

  TranslatorRegistry& registry_;
};

}  // namespace pw
