#pragma once

#include <functional>
#include <string>
#include <vector>

#include "translators/glossary.hpp"
#include "translators/segment_batch.hpp"

namespace pw {

// The languages of one translation: codes from the registry, or names.
struct LanguagePair {
  std::string source;
  std::string target;
  bool operator==(const LanguagePair&) const = default;
};

// One text translation engine. Construction is cheap (no network, no model);
// activate() makes it usable and reports "cannot start" by returning false
// after logging why. The registry calls a backend from one thread at a time
// (under its translation lock); a backend needs no lock of its own.
class TranslatorBackend {
 public:
  virtual ~TranslatorBackend() = default;

  virtual bool activate() = 0;
  virtual bool is_active() const = 0;
  // Why the last activate() failed, in words for the user; empty when unknown.
  virtual std::string activation_error() const { return ""; }
  // Translates with the given pair; the stored languages are not touched. An
  // empty text gives an empty text without any work. Failures throw with a
  // text meant for the user.
  virtual std::string translate(const std::string& text, const LanguagePair& pair) = 0;
  // One translate() per element, in order; the first failure ends the call.
  virtual std::vector<std::string> translate_batch(const std::vector<std::string>& texts,
                                                   const LanguagePair& pair) {
    std::vector<std::string> results;
    results.reserve(texts.size());
    for (const auto& text : texts) results.push_back(translate(text, pair));
    return results;
  }
  // translate() told to render `terms` (glossary entries occurring in `text`)
  // as given; an engine that cannot be told ignores them.
  virtual std::string translate_with_terms(const std::string& text, const LanguagePair& pair,
                                           const Glossary& terms) {
    (void)terms;
    return translate(text, pair);
  }
  // translate_with_terms() for each text (terms[i] for texts[i]), in order;
  // `translated` hears each translation as it comes, so what came before a
  // failure is kept. An engine that works on several texts at a time takes
  // them all at once.
  virtual void translate_each(const std::vector<std::string>& texts, const LanguagePair& pair,
                              const std::vector<Glossary>& terms,
                              const std::function<void(std::size_t, std::string)>& translated) {
    for (std::size_t i = 0; i < texts.size(); ++i)
      translated(i, translate_with_terms(texts[i], pair, terms[i]));
  }
  // How many texts a caller going text by text had best hand over in one
  // call: more than one for an engine that works on several at a time.
  virtual std::size_t texts_per_call() const { return 1; }
  // Whether translate_segments() sends a batch with its context in one
  // request; otherwise it translates segment by segment.
  virtual bool takes_context() const { return false; }
  // Translates `segments` (in reading order), shown `context` (earlier text
  // and its translation, not to be translated again) and told to render
  // `terms` (the glossary entries occurring in the segments). The
  // translations come back in segment order, each from its own segment.
  virtual std::vector<std::string> translate_segments(const std::vector<Segment>& segments,
                                                      const std::vector<ContextPair>& context,
                                                      const LanguagePair& pair,
                                                      const Glossary& terms) {
    (void)context;
    std::vector<std::string> results;
    results.reserve(segments.size());
    for (const Segment& segment : segments)
      results.push_back(translate_with_terms(segment.text, pair, terms_in(segment.text, terms)));
    return results;
  }
  // The tokens `text` takes in this engine's window (an estimate where the
  // engine has no tokenizer at hand).
  virtual std::size_t count_tokens(std::string_view text) const { return estimated_tokens(text); }
  // The tokens one request may hold in all (prompt and answer); 0: no
  // limit known (a service's own window is far larger than a batch).
  virtual std::size_t window_tokens() const { return 0; }
  // What the requests since the last call cost, as far as the engine knows.
  virtual TranslationUsage take_usage() { return {}; }
  // Tells this engine's translations apart in the translation memory: the
  // backend name, then what changes its output (model, service address,
  // model file), separated by '|'. Empty: its translations are not remembered.
  virtual std::string engine_identity() const { return ""; }
  // The same with the stored languages.
  std::string translate(const std::string& text) { return translate(text, stored_pair()); }
  std::vector<std::string> translate_batch(const std::vector<std::string>& texts) {
    return translate_batch(texts, stored_pair());
  }
  // Replace the stored language used by the calls without a pair; return the value stored.
  virtual std::string change_source_language(const std::string& language) = 0;
  virtual std::string change_target_language(const std::string& language) = 0;
  virtual std::string source_lang() const = 0;
  virtual std::string target_lang() const = 0;
  // Releases models or connections; the registry calls it before destroying.
  virtual void unload() {}

 private:
  LanguagePair stored_pair() const { return {source_lang(), target_lang()}; }
};

}  // namespace pw
