/*
 * Checks that the adapter translates through the shared registry with a language pair of its own
 * and reports failures as TranslationError. The fixture's registry builds a PairRecorder, which
 * appends the pair and text of each successful call to the fixture's vector. Tests then compare
 * that vector with the returned texts, and the registry's status shows whether its own pair was
 * left alone.
 */
#include "manga/shared_translator_adapter.hpp"

#include <gtest/gtest.h>

#include "page_common/errors.hpp"

namespace pw {
namespace {

// Records the pair each call ran with; fails on "boom".
class PairRecorder : public TranslatorBackend {
 public:
  explicit PairRecorder(std::vector<std::string>& calls) : calls_(calls) {}
  bool activate() override { return true; }
  bool is_active() const override { return true; }
  std::string translate(const std::string& text, const LanguagePair& pair) override {
    // Thrown before the push_back, so a failed call leaves no entry in the record.
    if (text == "boom") throw std::runtime_error("network down");
    calls_.push_back(pair.source + ">" + pair.target + ":" + text);
    return "T(" + text + ")";
  }
  std::string change_source_language(const std::string& l) override { return source_ = l; }
  std::string change_target_language(const std::string& l) override { return target_ = l; }
  std::string source_lang() const override { return source_; }
  std::string target_lang() const override { return target_; }

 private:
  std::vector<std::string>& calls_;
  std::string source_ = "auto";
  std::string target_ = "en";
};

class SharedTranslatorAdapterTest : public testing::Test {
 protected:
  SharedTranslatorAdapterTest() { registry.load("google"); }

  // Declared before the registry because the backends keep a reference to it; members are
  // destroyed in reverse order, so the vector outlives them.
  std::vector<std::string> calls;
  TranslatorRegistry registry{
      [this](const BackendRequest&) { return std::make_unique<PairRecorder>(calls); },
      std::make_shared<InMemorySettingsStore>()};
};

TEST_F(SharedTranslatorAdapterTest, TranslatesWithAPairForTheCallOnly) {
  SharedTranslatorAdapter adapter(registry, "Japanese", "German");
  EXPECT_EQ(adapter.translate(std::vector<std::string>{"a", "b"}),
            (std::vector<std::string>{"T(a)", "T(b)"}));
  // The second argument replaces the target for this one call: German gives way to French,
  // recorded as "ja>fr:c".
  EXPECT_EQ(adapter.translate(std::string("c"), std::string("French")), "T(c)");
  EXPECT_EQ(calls, (std::vector<std::string>{"ja>de:a", "ja>de:b", "ja>fr:c"}));
  // The registry keeps its own pair.
  EXPECT_EQ(registry.get_status().source_lang, "auto");
  EXPECT_EQ(registry.get_status().target_lang, "en");

  calls.clear();
  EXPECT_EQ(adapter.translate(std::vector<std::string>{}), std::vector<std::string>{});
  // The ideographic space U+3000 counts as blank too, so the text never reaches the backend.
  EXPECT_EQ(adapter.translate(std::string(" \u3000 ")), "");
  EXPECT_TRUE(calls.empty());
}

TEST_F(SharedTranslatorAdapterTest, FailuresBecomeTranslationErrors) {
  SharedTranslatorAdapter adapter(registry);
  try {
    adapter.translate(std::string("boom"));
    ADD_FAILURE();
  } catch (const TranslationError& e) {
    EXPECT_STREQ(e.what(), "[translate] Shared translator failed: network down");
  }
  // The name is read again at the next call, so a change after construction takes effect. The
  // failure now comes from finding the backend, not from translating, yet gets the same step and
  // prefix.
  adapter.backend_name = "offline";  // not loaded
  try {
    adapter.translate(std::vector<std::string>{"x"});
    ADD_FAILURE();
  } catch (const TranslationError& e) {
    EXPECT_EQ(e.step(), "translate");
    EXPECT_TRUE(e.message().starts_with("Shared translator failed: ")) << e.message();
  }
}

}  // namespace
}  // namespace pw
