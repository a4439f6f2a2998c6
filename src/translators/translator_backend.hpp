#pragma once

#include <string>
#include <vector>

namespace pw {

// One text translation engine. Construction is cheap (no network, no model);
// activate() makes it usable and reports "cannot start" by returning false
// after logging why. Called only under the registry's lock.
class TranslatorBackend {
 public:
  virtual ~TranslatorBackend() = default;

  virtual bool activate() = 0;
  virtual bool is_active() const = 0;
  // An empty text gives an empty text without any work. Failures throw with a
  // text meant for the user.
  virtual std::string translate(const std::string& text) = 0;
  // One translate() per element, in order; the first failure ends the call.
  virtual std::vector<std::string> translate_batch(const std::vector<std::string>& texts) {
    std::vector<std::string> results;
    results.reserve(texts.size());
    for (const auto& text : texts) results.push_back(translate(text));
    return results;
  }
  // Replace the language used from the next translate() on; return the value stored.
  virtual std::string change_source_language(const std::string& language) = 0;
  virtual std::string change_target_language(const std::string& language) = 0;
  virtual std::string source_lang() const = 0;
  virtual std::string target_lang() const = 0;
  // Releases models or connections; the registry calls it before destroying.
  virtual void unload() {}
};

}  // namespace pw
