/*
 * Stands in for an engine that lives in a shared module and forwards calls to it once activate()
 * has made it. Until then translating non-empty text throws not_loaded, while token counts, usage,
 * identity and languages are answered from local values. unload() keeps the engine object, so a
 * later activate() reuses it instead of asking the module for a new one.
 */
#include "translators/offline_module.hpp"

#include <spdlog/spdlog.h>

#include <stdexcept>

#include "core/error_codes.hpp"
#include "core/module_loader.hpp"

namespace pw {

OfflineModuleBackend::OfflineModuleBackend(std::string source_lang, std::string target_lang,
                                           std::filesystem::path model_path)
    : args_{std::move(source_lang), std::move(target_lang), std::move(model_path)} {}

OfflineModuleBackend::~OfflineModuleBackend() = default;

bool OfflineModuleBackend::activate() {
  // The engine is kept even if its own activate() fails, and the next call then repeats only that
  // step. A failure to load leaves engine_ null, so the next call tries the module again.
  if (!engine_) {
    try {
      // The compiler cannot check this cast: the function in the module must have exactly the
      // signature of OfflineEngineEntry.
      const auto entry = reinterpret_cast<OfflineEngineEntry>(module_entry_point(
          OFFLINE_ENGINE_MODULE, OFFLINE_ENGINE_ENTRY, "the offline translation engine"));
      // args_ already holds any language changes made before the first activation.
      engine_.reset(entry(args_));
      load_error_.clear();
    } catch (const std::exception& e) {
      spdlog::error("OfflineTranslator cannot start: {}", e.what());
      load_error_ = e.what();
      return false;
    }
  }
  return engine_->activate();
}

std::string OfflineModuleBackend::activation_error() const {
  // Once an engine exists its own reason counts; load_error_ covers only the loading of the
  // module.
  return engine_ ? engine_->activation_error() : load_error_;
}

TranslatorBackend& OfflineModuleBackend::engine() {
  if (!engine_)
    throw CodedError(ErrorCode::not_loaded,
                     "OfflineTranslator is not active. Call activate() first.");
  return *engine_;
}

std::string OfflineModuleBackend::translate(const std::string& text, const LanguagePair& pair) {
  // Answered before engine() is called, so an empty text does not throw when there is no engine
  // yet.
  if (text.empty()) return "";
  return engine().translate(text, pair);
}

std::string OfflineModuleBackend::translate_with_terms(const std::string& text,
                                                       const LanguagePair& pair,
                                                       const Glossary& terms) {
  if (text.empty()) return "";
  return engine().translate_with_terms(text, pair, terms);
}

std::vector<std::string> OfflineModuleBackend::translate_segments(
    const std::vector<Segment>& segments, const std::vector<ContextPair>& context,
    const LanguagePair& pair, const Glossary& terms) {
  return engine().translate_segments(segments, context, pair, terms);
}

std::size_t OfflineModuleBackend::count_tokens(std::string_view text) const {
  return engine_ ? engine_->count_tokens(text) : estimated_tokens(text);
}

TranslationUsage OfflineModuleBackend::take_usage() {
  return engine_ ? engine_->take_usage() : TranslationUsage{};
}

std::string OfflineModuleBackend::engine_identity() const {
  // The engine's own once it exists (it adds the model's size).
  if (engine_) return engine_->engine_identity();
  // The 0 stands where the engine puts the model file's size, so the identity can differ before
  // and after activation.
  return "offline|" + args_.model_path.filename().string() + "|0";
}

std::string OfflineModuleBackend::change_source_language(const std::string& language) {
  // args_ takes whatever the engine returns, so source_lang() can answer from it with or without
  // an engine.
  if (engine_) return args_.source_lang = engine_->change_source_language(language);
  return args_.source_lang = language;
}

std::string OfflineModuleBackend::change_target_language(const std::string& language) {
  if (engine_) return args_.target_lang = engine_->change_target_language(language);
  return args_.target_lang = language;
}

std::string OfflineModuleBackend::source_lang() const {
  return args_.source_lang;
}
std::string OfflineModuleBackend::target_lang() const {
  return args_.target_lang;
}

void OfflineModuleBackend::unload() {
  if (engine_) engine_->unload();
}

}  // namespace pw
