#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pw {

// What the page processor translates recognised texts with: a text or a list
// of texts in, the same shape out (a list keeps its length and order). The
// target language, when given, replaces the translator's own for this call.
// Failures throw TranslationError.
class BaseTranslator {
 public:
  virtual ~BaseTranslator() = default;
  virtual std::string translate(const std::string& text,
                                const std::optional<std::string>& target_lang = std::nullopt) = 0;
  virtual std::vector<std::string> translate(
      const std::vector<std::string>& texts,
      const std::optional<std::string>& target_lang = std::nullopt) = 0;
  virtual void close() {}
};

}  // namespace pw
