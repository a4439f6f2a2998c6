#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "translators/translator_backend.hpp"

namespace pw {

// What the offline module makes its engine from.
struct OfflineEngineArgs {
  std::string source_lang;
  std::string target_lang;
  std::filesystem::path model_path;
};

// The offline module's entry point: a new engine owned by the caller (an
// OfflineTranslator). The name carries the interface's version.
inline constexpr const char* OFFLINE_ENGINE_MODULE = "pagewright_offline.so";
inline constexpr const char* OFFLINE_ENGINE_ENTRY = "pw_make_offline_translator_v2";
using OfflineEngineEntry = TranslatorBackend* (*)(const OfflineEngineArgs& args);

// The `offline` backend as the server holds it: llama.cpp lives in a module
// opened by the first activation, so a server that never uses the offline
// engine never maps it. Before activation it keeps the languages itself;
// a module that cannot be loaded is an activation failure with the reason
// in activation_error().
class OfflineModuleBackend : public TranslatorBackend {
 public:
  OfflineModuleBackend(std::string source_lang, std::string target_lang,
                       std::filesystem::path model_path);
  ~OfflineModuleBackend() override;

  bool activate() override;
  bool is_active() const override { return engine_ && engine_->is_active(); }
  std::string activation_error() const override;
  using TranslatorBackend::translate;
  std::string translate(const std::string& text, const LanguagePair& pair) override;
  std::string translate_with_terms(const std::string& text, const LanguagePair& pair,
                                   const Glossary& terms) override;
  bool takes_context() const override { return true; }
  std::vector<std::string> translate_segments(const std::vector<Segment>& segments,
                                              const std::vector<ContextPair>& context,
                                              const LanguagePair& pair,
                                              const Glossary& terms) override;
  std::size_t count_tokens(std::string_view text) const override;
  TranslationUsage take_usage() override;
  std::size_t window_tokens() const override { return engine_ ? engine_->window_tokens() : 0; }
  std::string engine_identity() const override;
  std::string change_source_language(const std::string& language) override;
  std::string change_target_language(const std::string& language) override;
  std::string source_lang() const override;
  std::string target_lang() const override;
  void unload() override;

 private:
  TranslatorBackend& engine();

  OfflineEngineArgs args_;
  std::unique_ptr<TranslatorBackend> engine_;
  std::string load_error_;
};

}  // namespace pw
