#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "openrouter/openrouter_processor.hpp"
#include "page_common/base_translator.hpp"

namespace pw {

struct TranslationProcessorOptions {
  // The settings map; the `translation` record's when absent. See
  // OpenRouterProcessor for the keys read.
  std::optional<Json> settings = std::nullopt;
  // Older names of the languages, used when the language itself is absent.
  std::optional<std::string> in_lang = std::nullopt;
  std::optional<std::string> out_lang = std::nullopt;
  SleepFunction sleep = {};
  // The request pool shared with other processors; none: one of its own.
  RequestPool* request_pool = nullptr;
};

// Translates the texts of a page through an OpenRouter chat model: all texts
// in one request as a JSON array, and one request per text (in parallel on
// the shared pool) when that reply cannot be used. translate may run on
// several threads at once.
class TranslationProcessor : public OpenRouterProcessor, public BaseTranslator {
 public:
  // Throws TranslationError at "engine_init" when the settings hold no key.
  explicit TranslationProcessor(std::optional<std::string> source_lang = "Japanese",
                                std::optional<std::string> target_lang = "English",
                                TranslationProcessorOptions options = {});

  // Throw TranslationError at "translate" when the settings hold no key or a
  // single text fails. A list never fails for the service: texts that fail
  // alone come back as "ERROR: " texts.
  std::string translate(const std::string& text,
                        const std::optional<std::string>& target_lang = std::nullopt) override;
  std::vector<std::string> translate(
      const std::vector<std::string>& texts,
      const std::optional<std::string>& target_lang = std::nullopt) override;
  std::string do_translate(const std::string& text,
                           const std::optional<std::string>& target_lang = std::nullopt) {
    return translate(text, target_lang);
  }
  std::vector<std::string> do_translate(
      const std::vector<std::string>& texts,
      const std::optional<std::string>& target_lang = std::nullopt) {
    return translate(texts, target_lang);
  }
  void close() override { OpenRouterProcessor::close(); }

  // The parallel fallback: one request per text, failures as "ERROR: " texts.
  std::vector<std::string> process_batch(const std::vector<std::string>& texts,
                                         const std::optional<std::string>& target_lang = {});

  const std::string& source_lang() const { return source_lang_; }
  const std::string& target_lang() const { return target_lang_; }
  double temperature() const { return temperature_; }
  double top_p() const { return top_p_; }

 private:
  [[noreturn]] void raise_error(const std::string& message, const std::string& step,
                                Json details) const override;
  void check_key() const;
  std::string translate_single(const std::string& text, const std::string& target);
  std::vector<std::string> translate_batch(const std::vector<std::string>& texts,
                                           const std::string& target);

  std::string source_lang_;
  std::string target_lang_;
  double temperature_;
  double top_p_;
};

// The batch prompt's input: one JSON array on one line, elements separated by
// ", ", non-ASCII characters as they are.
std::string texts_as_json_line(const std::vector<std::string>& texts);

// The list in a batch reply: code fences and chatter around the array are
// removed; throws std::runtime_error when no array of `expected` texts is found.
std::vector<std::string> parse_translation_list(const std::string& reply, std::size_t expected);

}  // namespace pw
