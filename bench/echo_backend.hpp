#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/message_table.hpp"
#include "support/server_harness.hpp"
#include "translators/translator_backend.hpp"
#include "translators/translator_registry.hpp"

namespace pw::bench {

// An instant backend: every text comes back as it went in.
class EchoBackend : public TranslatorBackend {
 public:
  bool activate() override { return true; }
  bool is_active() const override { return true; }
  std::string translate(const std::string& text, const LanguagePair&) override { return text; }
  std::string change_source_language(const std::string& l) override { return l; }
  std::string change_target_language(const std::string& l) override { return l; }
  std::string source_lang() const override { return "auto"; }
  std::string target_lang() const override { return "en"; }
};

// A workspace server on loopback whose one document dispatcher translates
// with an EchoBackend.
template <typename JobsDispatcher>
struct EchoJobServer {
  EchoJobServer() { registry.load("google"); }

  TranslatorRegistry registry{[](const BackendRequest&) { return std::make_unique<EchoBackend>(); },
                              std::make_shared<InMemorySettingsStore>()};
  test::ServerHarness server{
      [this](const std::filesystem::path& root, const std::filesystem::path& files) {
        return messages_of(std::make_shared<JobsDispatcher>(registry, root, files));
      }};
};

}  // namespace pw::bench
