// A job server as its own process, for tests that kill it mid-job: serves
// the workspace below <root> on a free loopback port (printed on the first
// line of standard output) with the text or EPUB jobs ("text" or "epub"),
// or the manga family ("manga": pages and volumes, with the models under
// <root>/models), over a scripted backend that takes a few milliseconds per
// translation.
//
//   job_test_server <root> text|epub|manga

#include <spdlog/spdlog.h>

#include <boost/asio.hpp>
#include <cstdio>
#include <string>

#include "app/message_table.hpp"
#include "core/async.hpp"
#include "handlers/epub_jobs.hpp"
#include "handlers/text_jobs.hpp"
#include "server/workspace_server.hpp"
#include "support/scripted_backend.hpp"
#include "translators/translator_registry.hpp"

int main(int argc, char** argv) {
  using namespace pw;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <root> text|epub|manga\n", argv[0]);
    return 2;
  }
  spdlog::set_level(spdlog::level::off);  // standard output carries the port only
  const std::filesystem::path root = argv[1];
  const std::string kind = argv[2];
  test::Script script;
  script.delay_ms = 5;
  TranslatorRegistry registry{
      [&](const BackendRequest&) { return std::make_unique<test::ScriptedBackend>(script); },
      std::make_shared<InMemorySettingsStore>()};
  registry.load("google");
  boost::asio::io_context io;
  RequestPool request_pool;
  const std::filesystem::path files = root / "files";
  MessageTable messages =
      kind == "text"    ? messages_of(std::make_shared<TextJobsDispatcher>(registry, root, files))
      : kind == "epub"  ? messages_of(std::make_shared<EpubJobsDispatcher>(registry, root, files))
                        : messages_of(std::make_shared<MangaHandlers>(
                             io.get_executor(), registry, request_pool, root, files,
                             std::make_shared<JobRegistry>()));
  WorkspaceServer server(io.get_executor(),
                         WorkspaceServerConfig{.host = "127.0.0.1",
                                               .port = 0,
                                               .workspace_root = root,
                                               .files_dir = root / "files"},
                         std::move(messages));
  server.start();
  std::printf("%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  EventLoopThreadMark loop_thread;
  auto guard = boost::asio::make_work_guard(io);
  io.run();  // until the test kills the process
}
