// Every client stays served while a slow engine translates: nothing on the
// event loop waits for a translation.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/message_table.hpp"
#include "handlers/epub_jobs.hpp"
#include "handlers/text_jobs.hpp"
#include "handlers/translation_control.hpp"
#include "support/canned_http_server.hpp"
#include "support/memory_credential.hpp"
#include "support/server_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"
#include "translators/backend_factory.hpp"
#include "translators/litellm_config.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::WsTestClient;

// Leaves room for the whole check loop: five rounds of two replies, each just under 200 ms, add up
// to 2 s and so still fit inside one running translation.
constexpr auto kAnswerDelay = 3s;
// How long any control or status reply may take while the engine is busy.
constexpr auto kPromptReply = 200ms;

// Member order is part of the set-up. The server's handlers refer to `registry` and
// `request_pool`, and the clients need the server's port, so each is declared after what it uses.
// Destruction runs the other way: the clients go first and the fake service last.
class LoopResponsivenessTest : public testing::Test {
 protected:
  // Runs after the clients have connected. Each gets a file_tree without asking for it; taking it
  // here keeps the first timed refresh from being answered by a message that was already waiting.
  LoopResponsivenessTest() {
    registry.load("google");
    fs::create_directories(server.root() / "files" / "pages");
    test::write_file(server.root() / "files" / "pages" / "p1.png", "not really a page");
    a.receive_type("file_tree");
    b.receive_type("file_tree");
    c.receive_type("file_tree");
  }

  // Sends `request` and times the reply of `type`.
  static Json timed(WsTestClient& client, const Json& request, const std::string& type,
                    Clock::duration& took) {
    const auto start = Clock::now();
    client.send(request);
    // The 5 s limit is longer than kAnswerDelay, so a reply held back by the translation still
    // arrives and is reported with its time.
    Json reply = client.receive_type(type, 5s);
    took = Clock::now() - start;
    return reply;
  }

  // Each request of the fake LLM service answers after kAnswerDelay with the
  // target language its prompt named.
  test::CannedHttpServer llm{[](const test::RecordedRequest& request) {
    const std::string prompt = Json::parse(request.body)["messages"].back()["content"];
    // Takes the words between the first " to " and the next full stop, so " to German." gives
    // "German" and the answer "in German". The prompt has to contain both marks.
    const std::size_t from = prompt.find(" to ") + 4;
    const std::string target = prompt.substr(from, prompt.find('.', from) - from);
    return test::CannedResponse{
        200, Json{{"choices", {{{"message", {{"content", "in " + target}}}}}}}.dump(),
        std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerDelay)};
  }};
  test::TempDir settings_dir;
  std::shared_ptr<LiteLLMConfigStore> store = std::make_shared<LiteLLMConfigStore>(
      litellm_config_path(settings_dir.path()), std::make_shared<test::MemoryCredential>());
  TranslatorRegistry registry{default_backend_factory({.litellm_store = store}), store};
  RequestPool request_pool;
  // The four handler groups share one translator registry, which is how a language change from one
  // client reaches the translations of another. The text, EPUB and manga handlers also share one
  // job registry.
  test::ServerHarness server{[this](const fs::path& root, const fs::path& files, Executor loop) {
    auto jobs = std::make_shared<JobRegistry>();
    return message_table(
        {.translation = std::make_shared<TranslationControlDispatcher>(registry),
         .text = std::make_shared<TextJobsDispatcher>(registry, root, files, jobs),
         .epub = std::make_shared<EpubJobsDispatcher>(registry, root, files, jobs),
         .manga = std::make_shared<MangaHandlers>(std::move(loop), registry, request_pool, root,
                                                  files, jobs)});
  }};
  WsTestClient a{server.port()};
  WsTestClient b{server.port()};
  WsTestClient c{server.port()};
};

TEST_F(LoopResponsivenessTest, StatusAndControlAnswerAtOnceWhileASlowEngineTranslates) {
  // Each step waits for its reply before the next is sent: the backend must be pointed at the fake
  // service before it is loaded, and loaded before it is selected.
  a.send(Json{{"type", "configure_litellm"},
              {"model", "openai/slow"},
              {"api_key", "k"},
              {"api_base", llm.base_url()}});
  a.receive_type("litellm_configured");
  a.send(Json{{"type", "load_translator"}, {"backend", "litellm"}});
  ASSERT_EQ(a.receive_type("translator_status")["success"], true);
  a.send(Json{{"type", "set_translator"}, {"backend", "litellm"}});
  ASSERT_EQ(a.receive_type("translator_status")["success"], true);

  const auto started = Clock::now();
  a.send(
      Json{{"type", "translate"}, {"text", "slow one"}, {"source_lang", ""}, {"target_lang", ""}});
  while (llm.requests().empty() && Clock::now() - started < 5s) std::this_thread::sleep_for(5ms);
  // One request at the service shows that the translation is under way, so the replies timed below
  // compete with it.
  ASSERT_EQ(llm.requests().size(), 1u) << "the translation never reached the service";

  const std::vector<std::pair<Json, std::string>> requests = {
      {Json{{"type", "get_manga_module_status"}}, "manga_module_status"},
      {Json{{"type", "get_translator_status"}}, "translator_status"},
      {Json{{"type", "get_epub_translation_status"}, {"file_path", "files/book.epub"}},
       "epub_translation_status"},
      {Json{{"type", "list_folder_images"}, {"folder_path", "files/pages"}}, "folder_images_list"},
      {Json{{"type", "change_language"}, {"source_lang", "ja"}, {"target_lang", "de"}},
       "language_changed"},
  };
  for (const auto& [request, reply_type] : requests) {
    Clock::duration took{};
    const Json reply = timed(b, request, reply_type, took);
    EXPECT_LT(took, kPromptReply) << reply_type << " waited for the translation";
    // A third connection asks too, so a delay that hits only other clients is also noticed.
    timed(c, Json{{"type", "refresh"}}, "file_tree", took);
    EXPECT_LT(took, kPromptReply) << "refresh waited for the translation";
    if (reply_type == "folder_images_list") {
      EXPECT_EQ(reply["images"].size(), 1u);
    }
    if (reply_type == "language_changed") {
      EXPECT_EQ(reply["target_lang"], "de");
    }
  }
  // Past this limit the translation might have ended already, and quick replies would prove
  // nothing.
  EXPECT_LT(Clock::now() - started, kAnswerDelay) << "the checks outlasted the translation";

  // The running translation kept the pair it started with; the next takes the new one.
  EXPECT_EQ(a.receive_type("translation_result", 10s)["translated_text"], "in English");
  // Empty languages stand for the current pair, which client b has changed to German in the
  // meantime.
  a.send(Json{{"type", "translate"}, {"text", "next"}, {"source_lang", ""}, {"target_lang", ""}});
  EXPECT_EQ(a.receive_type("translation_result", 10s)["translated_text"], "in German");
}

}  // namespace
}  // namespace pw
