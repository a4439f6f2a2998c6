/*
 * Lets page code translate through the shared registry while naming languages, backend, folder and
 * context in each request. The overloads all lead to the list version with a source language,
 * which resolves the language pair, sends one request for all texts and adds its cost to `usage`.
 * The public fields are read at call time, so they must be set before translating.
 */
#include "manga/shared_translator_adapter.hpp"

#include "core/language_codes.hpp"
#include "core/text.hpp"
#include "page_common/errors.hpp"

namespace pw {

// The registry is kept by reference and must outlive the adapter.
SharedTranslatorAdapter::SharedTranslatorAdapter(TranslatorRegistry& registry, std::string source,
                                                 std::string target, std::string backend)
    : source_lang(std::move(source)),
      target_lang(std::move(target)),
      backend_name(std::move(backend)),
      registry_(registry) {}

// Arguments given for the call win over the fields. The order turns round: target comes first in
// the parameters, source first in the result.
std::pair<std::string, std::string> SharedTranslatorAdapter::codes(
    const std::optional<std::string>& target, const std::optional<std::string>& source) const {
  return {normalize_language_code(source.value_or(source_lang), "auto"),
          normalize_language_code(target.value_or(target_lang), "en")};
}

// Failures below the adapter become TranslationErrors at "translate"; one
// that already is passes through.
template <typename Call>
auto SharedTranslatorAdapter::forwarded(Call call) {
  try {
    return call();
  } catch (const TranslationError&) {
    throw;
  } catch (const std::exception& e) {
    throw TranslationError(std::string("Shared translator failed: ") + e.what(), "translate",
                           Json{{"error", e.what()}});
  }
}

std::string SharedTranslatorAdapter::translate(const std::string& text,
                                               const std::optional<std::string>& target) {
  return translate(text, target, std::nullopt);
}

std::vector<std::string> SharedTranslatorAdapter::translate(
    const std::vector<std::string>& texts, const std::optional<std::string>& target) {
  return translate(texts, target, std::nullopt);
}

std::string SharedTranslatorAdapter::translate(const std::string& text,
                                               const std::optional<std::string>& target,
                                               const std::optional<std::string>& source) {
  // Blank text is answered without a request or any cost. The list version has no such check and
  // sends blank entries along.
  if (trim_unicode(text).empty()) return "";
  return translate(std::vector<std::string>{text}, target, source).front();
}

std::vector<std::string> SharedTranslatorAdapter::translate(
    const std::vector<std::string>& texts, const std::optional<std::string>& target,
    const std::optional<std::string>& source) {
  if (texts.empty()) return {};
  const auto pair = codes(target, source);
  SegmentsRequest request{.texts = texts,
                          .context = context,
                          .source = pair.first,
                          .target = pair.second,
                          .backend = backend_name,
                          .folder = folder,
                          .whole = true};
  SegmentsResult result = forwarded([&] { return registry_.translate_segments(request); });
  // Reached only on success: a call that throws leaves the running total unchanged.
  usage += result.usage;
  return std::move(result.translations);
}

}  // namespace pw
