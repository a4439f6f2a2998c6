#include "translators/backend_factory.hpp"

#include <stdexcept>

#include "translators/text_translator.hpp"

namespace pw {

BackendFactory default_backend_factory(std::string google_base_url) {
  return [google_base_url](const BackendRequest& request) -> std::unique_ptr<TranslatorBackend> {
    if (request.name == "google") {
      return std::make_unique<TextTranslator>(request.source_lang, request.target_lang,
                                              google_base_url);
    }
    if (request.name == "litellm" || request.name == "offline")
      throw std::runtime_error("the '" + request.name + "' backend is not available yet");
    throw std::runtime_error("Unknown backend: '" + request.name + "'");
  };
}

}  // namespace pw
