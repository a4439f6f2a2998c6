// Every error and refusal the server sends carries a code a client can
// decide on, whatever the message and however it is malformed.

#include <gtest/gtest.h>

#include "app/message_table.hpp"
#include "core/error_codes.hpp"
#include "openrouter/request_pool.hpp"
#include "support/scripted_backend.hpp"
#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"
#include "translators/translation_memory.hpp"

namespace pw {
namespace {

using test::WsTestClient;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the server with the translation, text, EPUB, manga, files, jobs and aids handlers behind
// one message table. Members are built top to bottom and destroyed in reverse, so the script,
// registry, pool and type list exist before the harness and outlive it. The harness builder
// reaches them through the captured this, so they must stay declared above it.
class ErrorCodesTest : public testing::Test {
 protected:
  test::Script script;
  TranslatorRegistry registry{
      [this](const BackendRequest&) { return std::make_unique<test::ScriptedBackend>(script); },
      std::make_shared<InMemorySettingsStore>()};
  RequestPool request_pool;
  std::vector<std::string> types;
  test::ServerHarness server{[this](const fs::path& root, const fs::path& files, Executor loop) {
    auto memory = std::make_shared<TranslationMemory>(root / "memory.sqlite3", root / "memory.json");
    auto glossaries = std::make_shared<GlossaryStore>(files);
    // The one job registry goes to the text, EPUB and manga handlers and to the job messages, so a
    // job request looks among the same jobs that the handlers register.
    auto jobs = std::make_shared<JobRegistry>();
    auto manga =
        std::make_shared<MangaHandlers>(std::move(loop), registry, request_pool, root, files, jobs);
    MessageTable table = message_table(
        {.translation = std::make_shared<TranslationControlDispatcher>(registry),
         .text = std::make_shared<TextJobsDispatcher>(registry, root, files, jobs),
         .epub = std::make_shared<EpubJobsDispatcher>(registry, root, files, jobs),
         .manga = manga,
         .files = std::make_shared<WorkspaceFilesDispatcher>(root, files),
         .jobs = jobs,
         .aids = std::make_shared<TranslationAidsDispatcher>(memory, glossaries, root)});
    // The type names are taken from the table itself, before it is handed over, so a newly added
    // message type is tested without a change here.
    types = table.types();
    return table;
  }};
};

// A message's reply is an error when it says so by type or by a non-empty error text.
bool is_error(const Json& reply) {
  // The default in value() lets a reply without a type fall through to the second check instead of
  // throwing.
  if (reply.value("type", "") == "error") return true;
  auto error = reply.find("error");
  // An "error" member that is null or empty does not count: {"error":""} gives false and
  // {"error":"x"} gives true.
  return error != reply.end() && error->is_string() && !error->get<std::string>().empty();
}

// Sends all the requests first and reads the replies afterwards, so nothing here depends on which
// reply belongs to which request or in what order they come.
TEST_F(ErrorCodesTest, EveryRefusalOfEveryMessageTypeCarriesAKnownCode) {
  WsTestClient client(server.port());
  client.receive_type("file_tree");
  // Each type bare, then with members of the wrong kind or pointing outside
  // the workspace.
  const Json bad = {{"file_path", 7},      {"folder_path", "../.."}, {"path", "../../x"},
                    {"new_path", "../y"},  {"job_id", "j"},          {"backend", 5},
                    {"kind", "nope"},      {"key", "x"},             {"text", 5},
                    {"enabled", "x"},      {"entries", 5},           {"index", "x"},
                    {"page", 5},           {"output_format", "doc"}, {"output_mode", 3},
                    {"source_lang", 9},    {"model", 4},             {"engine", 2}};
  for (const std::string& type : types) {
    if (type == "unload_manga_module") continue;  // sent last, after the failed load
    client.send(Json{{"type", type}});
    // A fresh copy for each type carries the whole set of bad members at once; only "type" differs
    // from one request to the next.
    Json message = bad;
    message["type"] = type;
    client.send(message);
  }
  client.send_text(R"({"type":"unload_manga_module"})");
  client.send_text(R"({"type":"no_such_type"})");
  // Cut off after the brace, so it fails in parsing, before there is a type to look up.
  client.send_text("{broken");

  int errors = 0;
  std::set<std::string> codes;
  // The loop ends at the first three seconds without a message, so the number of replies need not
  // be known beforehand.
  while (std::optional<Json> reply = client.try_receive(3s)) {
    if (!is_error(*reply)) continue;
    ++errors;
    SCOPED_TRACE(reply->dump());
    // These two stop the test at once because the conversion to a string below would throw on a
    // missing or non-string code.
    ASSERT_TRUE(reply->contains("code"));
    ASSERT_TRUE((*reply)["code"].is_string());
    const std::string code = (*reply)["code"];
    EXPECT_TRUE(code_named(code).has_value());
    codes.insert(code);
  }
  // Without a lower bound the test would also pass if the server answered nothing, since the loop
  // would then check no reply.
  EXPECT_GT(errors, 30);
  for (const char* expected : {"bad_request", "invalid_json", "unknown_type", "path_outside",
                               "unknown_job", "not_loaded"})
    EXPECT_TRUE(codes.contains(expected)) << expected;
}

// The refusal comes in the ordinary status type, with its usual members at their empty values plus
// a code and a text, so a client can read it like any other status.
TEST_F(ErrorCodesTest, ABookStatusForABadPathIsEmptyAndSaysWhy) {
  WsTestClient client(server.port());
  client.receive_type("file_tree");
  auto status_of = [&](const Json& file_path) {
    client.send(Json{{"type", "get_epub_translation_status"}, {"file_path", file_path}});
    return client.receive_type("epub_translation_status");
  };
  // The number is of the wrong kind. The text goes down into files, back up to the root with the
  // first "..", and out of the root with the second.
  for (const auto& [file_path, code] : std::vector<std::pair<Json, const char*>>{
           {Json(5), "bad_request"}, {Json("files/../../x.epub"), "path_outside"}}) {
    Json status = status_of(file_path);
    EXPECT_EQ(status["has_progress"], false);
    EXPECT_EQ(status["total"], 0);
    EXPECT_EQ(status["outputs"], Json::array());
    EXPECT_EQ(status["code"], code);
    EXPECT_TRUE(status["error"].is_string());
  }
}

}  // namespace
}  // namespace pw
