#pragma once

#include <string>

#include "translators/translator_registry.hpp"

namespace pw {

// The product's backends. `google_base_url` is the Google Translate site
// (tests point it at a local server).
BackendFactory default_backend_factory(
    std::string google_base_url = "https://translate.google.com");

}  // namespace pw
