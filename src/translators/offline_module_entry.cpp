// The offline module's entry point: the only symbol the module exports.

#include "translators/offline_module.hpp"
#include "translators/offline_translator.hpp"

extern "C" __attribute__((visibility("default"))) pw::TranslatorBackend*
pw_make_offline_translator_v2(const pw::OfflineEngineArgs& args) {
  return new pw::OfflineTranslator(args.source_lang, args.target_lang, args.model_path);
}
