#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "translators/apertium_catalog.hpp"
#include "translators/process_pipeline.hpp"
#include "translators/translator_backend.hpp"

namespace pw {

struct ApertiumSettings {
  // The longest a text may take, plus a second per 10,000 bytes of it.
  std::chrono::milliseconds time_limit{10000};
};

// The `apertium` backend: Apertium's rule-based engine, run from its
// installed programs and language data, with no network and no model. Each
// pair's programs are started on its first text and kept running; texts go
// through them in order. It takes no context: batches go text by text.
class ApertiumTranslator : public TranslatorBackend {
 public:
  ApertiumTranslator(std::string source_lang, std::string target_lang,
                     std::shared_ptr<ApertiumCatalog> catalog, ApertiumSettings settings = {});
  ~ApertiumTranslator() override;

  // Reads what is installed again, so a pair added since is found.
  bool activate() override;
  bool is_active() const override { return active_; }
  std::string activation_error() const override { return activation_error_; }
  using TranslatorBackend::translate;
  std::string translate(const std::string& text, const LanguagePair& pair) override;
  // The terms travel as placeholders the programs pass on untouched.
  std::string translate_with_terms(const std::string& text, const LanguagePair& pair,
                                   const Glossary& terms) override;
  // All the texts go into the pair's programs without waiting for answers,
  // so each program works on its own text at once.
  void translate_each(const std::vector<std::string>& texts, const LanguagePair& pair,
                      const std::vector<Glossary>& terms,
                      const std::function<void(std::size_t, std::string)>& translated) override;
  std::size_t texts_per_call() const override { return 32; }
  std::string engine_identity() const override { return "apertium"; }
  std::string change_source_language(const std::string& language) override;
  std::string change_target_language(const std::string& language) override;
  std::string source_lang() const override { return source_lang_; }
  std::string target_lang() const override { return target_lang_; }
  void unload() override;

  static constexpr const char* kNotInstalled =
      "Apertium is not installed. Install it and the pairs you need with your package "
      "manager, for example: sudo apt-get install apertium apertium-eng-spa";

 private:
  struct Running {
    std::vector<CommandLine> commands;
    std::unique_ptr<ProcessPipeline> pipeline;
  };

  ApertiumPair pair_for(const LanguagePair& pair);
  Running& running(const ApertiumPair& pair);
  std::vector<CommandLine> commands_of(const ApertiumPair& pair) const;

  std::string source_lang_;
  std::string target_lang_;
  std::shared_ptr<ApertiumCatalog> catalog_;
  ApertiumSettings settings_;
  std::map<std::string, Running> running_;  // by pair name
  bool active_ = false;
  std::string activation_error_;
};

}  // namespace pw
