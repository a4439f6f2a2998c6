/*
 * Tests the registry that loads translation backends, picks the active one and passes it each text
 * with a language pair. Backends come from a factory given to the registry, so the tests put in
 * fakes that log calls, fail on demand or hold a translation halfway. The first group checks the
 * rules for loading, selecting and languages on one thread. The second keeps a translation running
 * on another thread and checks that control calls still return, that translations do not overlap
 * and that each keeps the pair it began with.
 */
#include "translators/translator_registry.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "core/async.hpp"
#include "support/scripted_backend.hpp"

namespace pw {
namespace {

// Records what the registry asks of it; translates to "[source>target]text".
struct CallLog {
  std::vector<std::string> calls;
  // Used up by the first translation that sees it, unlike refuse_activation, which stays until a
  // test clears it.
  bool fail_next_translate = false;
  bool refuse_activation = false;
  int unloads = 0;
};

// Translates with the pair given in the call and not with its own languages, so the result shows
// what the registry passed. The log is shared by all fakes of a test and must outlive them.
class FakeBackend : public TranslatorBackend {
 public:
  FakeBackend(std::string name, std::string source, std::string target, CallLog& log)
      : name_(std::move(name)), source_(std::move(source)), target_(std::move(target)), log_(log) {}
  // Assigns and returns in one step, so a refused activation also leaves is_active() false.
  bool activate() override { return active_ = !log_.refuse_activation; }
  bool is_active() const override { return active_; }
  std::string translate(const std::string& text, const LanguagePair& pair) override {
    log_.calls.push_back(name_ + " translate " + pair.source + ">" + pair.target);
    // Clears the flag while reading it, so the translation after the failed one works again. The
    // call is logged before the throw.
    if (std::exchange(log_.fail_next_translate, false)) throw std::runtime_error("backend broke");
    return "[" + pair.source + ">" + pair.target + "]" + text;
  }
  std::string change_source_language(const std::string& language) override {
    log_.calls.push_back(name_ + " source " + language);
    return source_ = language;
  }
  std::string change_target_language(const std::string& language) override {
    log_.calls.push_back(name_ + " target " + language);
    return target_ = language;
  }
  std::string source_lang() const override { return source_; }
  std::string target_lang() const override { return target_; }
  void unload() override { ++log_.unloads; }

 private:
  std::string name_, source_, target_;
  CallLog& log_;
  bool active_ = false;
};

class RegistryTest : public testing::Test {
 protected:
  // Every test starts with google loaded and an empty log; what loading may have logged is
  // dropped.
  RegistryTest() {
    registry.load("google");
    log.calls.clear();
  }

  // This and the members down to the store are used by the factory or by backends, so they are
  // declared before the registry and destroyed after it.
  CallLog log;
  LiteLLMSettings created_with;
  std::string created_pair;
  std::shared_ptr<InMemorySettingsStore> store = std::make_shared<InMemorySettingsStore>();
  TranslatorRegistry registry{
      [this](const BackendRequest& request) -> std::unique_ptr<TranslatorBackend> {
        // An unknown name throws here, and load() has to turn that into false, as the "deepl" line
        // below expects.
        if (request.name != "google" && request.name != "offline" && request.name != "litellm")
          throw std::runtime_error("Unknown backend: '" + request.name + "'");
        // Keeps what the registry asked for at the latest creation, so tests can check settings
        // and languages that the fake ignores.
        created_with = request.litellm;
        created_pair = request.source_lang + ">" + request.target_lang;
        return std::make_unique<FakeBackend>(request.name, request.source_lang, request.target_lang,
                                             log);
      },
      store};
};

TEST_F(RegistryTest, StartsWithGoogleActiveAndTheDefaultPair) {
  RegistryStatus status = registry.get_status();
  EXPECT_EQ(status.active_backend, "google");
  EXPECT_EQ(status.loaded_backends, std::vector<std::string>{"google"});
  EXPECT_EQ(status.source_lang, "auto");
  EXPECT_EQ(status.target_lang, "en");
  // The fake puts the pair it received before the text, so this also proves that the defaults
  // reach the backend.
  EXPECT_EQ(registry.translate("hi"), "[auto>en]hi");
}

TEST_F(RegistryTest, LoadUnloadAndSelectFollowTheRules) {
  EXPECT_FALSE(registry.unload("google"));   // active
  EXPECT_FALSE(registry.unload("offline"));  // not loaded
  EXPECT_FALSE(registry.set_active("offline"));
  EXPECT_FALSE(registry.load("deepl"));
  EXPECT_TRUE(registry.load("offline"));
  // The registry's source is still "auto", but the offline backend is created with Japanese in its
  // place.
  EXPECT_EQ(created_pair, "Japanese>English");  // names for non-google backends
  EXPECT_TRUE(registry.load("offline"));        // already loaded
  EXPECT_EQ(registry.get_active(), "google");   // loading never switches
  EXPECT_TRUE(registry.set_active("offline"));
  // Calls carry the registry's codes; the LLM and offline backends name them themselves.
  EXPECT_EQ(registry.translate("x"), "[auto>en]x");
  EXPECT_TRUE(registry.set_active("google"));
  // The same call works now because google is active again; the active backend cannot be unloaded.
  EXPECT_TRUE(registry.unload("offline"));
  // The two refused calls at the top reached no backend, so only this one counts.
  EXPECT_EQ(log.unloads, 1);
  EXPECT_EQ(registry.get_loaded_backends(), std::vector<std::string>{"google"});

  // The factory succeeds this time and activation fails, and the backend must then not stay in the
  // list.
  log.refuse_activation = true;
  EXPECT_FALSE(registry.load("litellm"));
  EXPECT_FALSE(registry.is_loaded("litellm"));
}

TEST_F(RegistryTest, TemporaryPairIsRestoredAfterSuccessAndFailure) {
  // Names and codes are both accepted: "French" reaches the backend as "fr".
  EXPECT_EQ(registry.translate_text("a", "ja", "French"), "[ja>fr]a");
  log.fail_next_translate = true;
  EXPECT_THROW(registry.translate_text("b", "ja", "fr"), std::runtime_error);
  // Shows that the pair ja to fr did not outlast the call that threw.
  EXPECT_EQ(registry.translate("c"), "[auto>en]c");
  // An empty language means the registry's current one.
  EXPECT_EQ(registry.translate_text("d", "", "de"), "[auto>de]d");
  EXPECT_EQ(registry.get_status().target_lang, "en");
}

TEST_F(RegistryTest, NamedBackendIsUsedWithoutChangingTheActiveOne) {
  registry.load("offline");
  // Offline does the work although google stays active; the results keep the order of the texts.
  EXPECT_EQ(registry.translate_texts({"x", "y"}, "ja", "en", "offline"),
            (std::vector<std::string>{"[ja>en]x", "[ja>en]y"}));
  EXPECT_EQ(registry.get_active(), "google");
  try {
    // A named backend must be loaded beforehand. It is not loaded on demand, and no other one
    // steps in.
    registry.translate_text("x", "ja", "en", "litellm");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Active backend 'litellm' is not loaded.");
  }
}

TEST_F(RegistryTest, LanguageChangesReachEveryLoadedBackend) {
  registry.load("offline");
  // Leaves only the calls made by the two changes below, since the whole log is compared, order
  // included.
  log.calls.clear();
  EXPECT_EQ(registry.change_target_language("French"), "fr");
  EXPECT_EQ(registry.change_source_language(""), "auto");
  // Backends get the normalised codes, not the name or the empty text the caller gave.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"google target fr", "offline target fr",
                                                 "google source auto", "offline source auto"}));
  EXPECT_EQ(registry.get_status().target_lang, "fr");
}

TEST_F(RegistryTest, LiteLLMSettingsAreStoredAndUsedAtTheNextLoad) {
  // Set before the backend is loaded: the factory sees these settings only when load() creates it.
  registry.set_litellm_config({"gpt-x", "secret", "http://llm"});
  EXPECT_EQ(store->load().model, "gpt-x");
  ASSERT_TRUE(registry.load("litellm"));
  EXPECT_EQ(created_with.api_key, "secret");
}

// A registry whose every backend is a ScriptedBackend on one script, so a
// translation can be held while other calls are made.
class HeldTranslationTest : public testing::Test {
 protected:
  HeldTranslationTest() {
    registry.load("google");
    registry.load("offline");
  }
  // Starts a translation of `text` on another thread and waits until it is held.
  std::future<std::string> held_translation(const std::string& text) {
    // The hold must be set before the thread starts, or the translation could finish before the
    // wait below sees it.
    script.hold(text);
    auto running =
        std::async(std::launch::async, [this, text] { return registry.translate(text); });
    while (script.in_flight.load() == 0) std::this_thread::yield();
    // The future's destructor waits for the translation, so a test has to call script.release()
    // before letting go of it.
    return running;
  }

  // The backends refer to the script, so it comes before the registry and outlives it.
  test::Script script;
  TranslatorRegistry registry{
      [this](const BackendRequest&) { return std::make_unique<test::ScriptedBackend>(script); },
      std::make_shared<InMemorySettingsStore>()};
};

TEST_F(HeldTranslationTest, ControlCallsNeverWaitForARunningTranslation) {
  auto running = held_translation("slow");
  // Each of these would hang here if it waited for the held translation.
  EXPECT_EQ(registry.change_target_language("German"), "de");
  EXPECT_EQ(registry.get_status().target_lang, "de");
  // Switching while google is translating affects later calls only; the held one finishes on the
  // backend it started with.
  EXPECT_TRUE(registry.set_active("offline"));
  EXPECT_EQ(registry.get_active(), "offline");
  EXPECT_TRUE(registry.set_active("google"));
  EXPECT_TRUE(registry.unload("offline"));  // released once the translation ends
  EXPECT_EQ(registry.get_loaded_backends(), std::vector<std::string>{"google"});
  EXPECT_TRUE(registry.is_loaded("google"));
  // Until here the translation was held, so every check above ran during it.
  script.release();
  EXPECT_EQ(running.get(), "T(slow)");
}

TEST_F(HeldTranslationTest, TranslationsRunOneAtATime) {
  // Makes each translation long enough for the four threads to overlap if nothing kept them apart.
  script.delay_ms = 20;
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([this, i] {
      // Threads 1 and 3 name the offline backend, 0 and 2 use the active one. One at a time
      // therefore has to hold across backends, not just within one.
      registry.translate_text("t" + std::to_string(i), "ja", "fr", i % 2 ? "offline" : "");
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(script.requests.size(), 4u);
  // The highest number seen at once; the final count would be 0 in any case and prove nothing.
  EXPECT_EQ(script.most_in_flight.load(), 1);
}

TEST_F(RegistryTest, ARunningTranslationKeepsThePairItStartedWith) {
  test::Script script;
  script.hold("first");
  std::vector<LanguagePair> pairs;
  // The scripted backend ignores pairs; this one records them.
  class PairLog : public test::ScriptedBackend {
   public:
    PairLog(test::Script& s, std::vector<LanguagePair>& pairs)
        : ScriptedBackend(s), pairs_(pairs) {}
    std::string translate(const std::string& text, const LanguagePair& pair) override {
      // Logged before the base call, which is where the text is held, so the entry shows the pair
      // at the start of the translation.
      pairs_.push_back(pair);
      return ScriptedBackend::translate(text, pair);
    }

   private:
    std::vector<LanguagePair>& pairs_;
  };
  // A registry of its own, with backends that write to the local list; only the settings store is
  // the fixture's.
  TranslatorRegistry recorded{
      [&](const BackendRequest&) { return std::make_unique<PairLog>(script, pairs); }, store};
  recorded.load("google");
  auto running = std::async(std::launch::async, [&] { return recorded.translate("first"); });
  while (script.in_flight.load() == 0) std::this_thread::yield();
  EXPECT_EQ(recorded.change_target_language("fr"), "fr");  // answered at once
  script.release();
  // Waits for the first translation to end before the second is made and the list is read, so two
  // threads do not use the list at once.
  running.get();
  recorded.translate("second");
  // The first pair still has "en" although the target changed while it was held; the second has
  // "fr".
  EXPECT_EQ(pairs, (std::vector<LanguagePair>{{"auto", "en"}, {"auto", "fr"}}));
}

TEST_F(RegistryTest, TheTranslationLockIsNeverTakenOnAnEventLoopThread) {
  if (!event_loop_checks_enabled()) GTEST_SKIP() << "built without PW_CHECK_LOOP_LOCKS";
  // This style runs the test program anew for the child instead of only forking it, which suits a
  // process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child process, so neither the mark nor the death touches this one. The
  // empty pattern accepts whatever the child prints.
  EXPECT_DEATH(
      {
        EventLoopThreadMark loop;
        registry.translate("x");
      },
      "");
  // Status readers are fine there.
  EventLoopThreadMark loop;
  EXPECT_EQ(registry.get_status().active_backend, "google");
}

}  // namespace
}  // namespace pw
