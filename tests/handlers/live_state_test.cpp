// What a second tab hears: state broadcasts, settings read-back.

#include <gtest/gtest.h>

#include "app/message_table.hpp"
#include "openrouter/request_pool.hpp"
#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"
#include "translators/backend_factory.hpp"

namespace pw {
namespace {

using test::WsTestClient;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Two clients of one server: what one asks for, the other may hear as a broadcast. Both are
// members declared after the server, so they are connected before the constructor body runs, and
// the store, registry and pool outlive the server that uses them.
class LiveStateTest : public testing::Test {
 protected:
  LiveStateTest() {
    // Each connection is first sent a file tree. Reading it here lets the tests take the next
    // receive() as the answer to their own request.
    a.receive_type("file_tree");
    b.receive_type("file_tree");
  }

  std::shared_ptr<InMemorySettingsStore> store = std::make_shared<InMemorySettingsStore>();
  TranslatorRegistry registry{default_backend_factory({}), store};
  RequestPool request_pool;
  test::ServerHarness server{[this](const fs::path& root, const fs::path& files, Executor loop) {
    auto manga = std::make_shared<MangaHandlers>(std::move(loop), registry, request_pool, root,
                                                 files, std::make_shared<JobRegistry>());
    // The translation dispatcher is given a callback for the manga status, which is how one
    // broadcast can hold both the translator's and the manga module's state. The callback's copy
    // of the shared pointer keeps the handlers alive as long as it may be called.
    return message_table(
        {.translation = std::make_shared<TranslationControlDispatcher>(
             registry, [manga](const ConnectionPtr&) { return manga->module.status_report(); }),
         .text = std::make_shared<TextJobsDispatcher>(registry, root, files),
         .epub = std::make_shared<EpubJobsDispatcher>(registry, root, files),
         .manga = manga});
  }};
  WsTestClient a{server.port()};
  WsTestClient b{server.port()};
};

// Client a makes the changes and b listens; the last part swaps the roles. The closing silence
// checks matter as much as the messages, since they catch a broadcast sent for no change or back
// to the requester.
TEST_F(LiveStateTest, OtherTabsHearOfEachChangeAndTheRequesterOnlyOfItsReply) {
  a.send(Json{{"type", "change_language"}, {"source_lang", "ja"}, {"target_lang", "fr"}});
  EXPECT_EQ(a.receive()["type"], "language_changed");
  const Json news = b.receive();
  EXPECT_EQ(news["type"], "state_changed");
  // Compared as a whole object, so a missing or an additional member fails as well as a wrong
  // value.
  EXPECT_EQ(news["translator"],
            (Json{{"active_backend", "google"},
                  {"loaded_backends", Json::array()},
                  {"source_lang", "ja"},
                  {"target_lang", "fr"},
                  {"apertium_pairs", Json::array()}}));
  EXPECT_EQ(news["manga"]["state"], "unloaded");

  // No change, no news: the same pair again, and a refused load.
  a.send(Json{{"type", "change_language"}, {"source_lang", "ja"}, {"target_lang", "fr"}});
  // The requester is answered even when the pair stays the same; only the broadcast is left out.
  EXPECT_EQ(a.receive()["type"], "language_changed");
  a.send(Json{{"type", "set_translator"}, {"backend", "offline"}});
  EXPECT_FALSE(a.receive()["success"]);
  // A wrong broadcast from either request above would be waiting here. The shorter wait on a comes
  // second, so a has in effect had both waits to receive something.
  EXPECT_FALSE(b.try_receive(300ms));
  EXPECT_FALSE(a.try_receive(100ms));

  // The manga module's state: a load without models fails; every change is told.
  b.send(Json{{"type", "load_manga_module"}});
  std::vector<std::string> states;
  // Reads up to the state that ends the failed load. Since b sent the request, a may get nothing
  // but broadcasts, and any other type stops the test.
  while (states.empty() || states.back() != "error") {
    const Json message = a.receive();
    ASSERT_EQ(message["type"], "state_changed");
    states.push_back(message["manga"]["state"]);
  }
  // The exact list also shows that a state is announced once, not repeated while the load goes on.
  EXPECT_EQ(states, (std::vector<std::string>{"loading", "error"}));
}

TEST_F(LiveStateTest, TheLlmSettingsAreReadBackWithoutTheKey) {
  a.send(Json{{"type", "get_litellm_config"}});
  // The reply tells whether a key is set, not what it is. Comparing the whole object means that an
  // added member holding the key would fail here.
  EXPECT_EQ(a.receive(), (Json{{"type", "litellm_config"},
                               {"model", ""},
                               {"api_base", ""},
                               {"has_api_key", false},
                               {"context_mode", "page"},
                               {"context_pages", 2},
                               {"context_tokens", 1500},
                               {"chunk_segments", 20}}));
  a.send(Json{{"type", "configure_litellm"},
              {"model", "openai/gpt-x"},
              {"api_key", "sk-secret"},
              {"api_base", "http://127.0.0.1:9/v1"}});
  EXPECT_TRUE(a.receive()["success"]);
  // The other tab asks, so the settings belong to the server and not to the connection that set
  // them. The config must also be b's very next message, which means the configure request sent b
  // nothing.
  b.send(Json{{"type", "get_litellm_config"}});
  const Json config = b.receive();
  // The context and chunk members keep their earlier values because the configure request did not
  // name them.
  EXPECT_EQ(config, (Json{{"type", "litellm_config"},
                          {"model", "openai/gpt-x"},
                          {"api_base", "http://127.0.0.1:9/v1"},
                          {"has_api_key", true},
                          {"context_mode", "page"},
                          {"context_pages", 2},
                          {"context_tokens", 1500},
                          {"chunk_segments", 20}}));
  // Searching the whole serialized reply finds the key under any member name and at any depth.
  EXPECT_EQ(config.dump().find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace pw
