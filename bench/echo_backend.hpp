#pragma once

#include <string>

#include "translators/translator_backend.hpp"

namespace pw::bench {

// An instant backend: every text comes back as it went in.
class EchoBackend : public TranslatorBackend {
 public:
  bool activate() override { return true; }
  bool is_active() const override { return true; }
  std::string translate(const std::string& text) override { return text; }
  std::string change_source_language(const std::string& l) override { return l; }
  std::string change_target_language(const std::string& l) override { return l; }
  std::string source_lang() const override { return "auto"; }
  std::string target_lang() const override { return "en"; }
};

}  // namespace pw::bench
