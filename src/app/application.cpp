#include "app/application.hpp"

#include <spdlog/spdlog.h>

#include <csignal>

#include "app/browser.hpp"
#include "app/message_table.hpp"
#include "app/services.hpp"
#include "core/async.hpp"
#include "server/http_server.hpp"
#include "server/workspace_server.hpp"
#include "translators/translator_registry.hpp"

namespace pw {

namespace {

std::string describe_candidates(const Layout& layout) {
  std::string text = "[";
  for (const auto& candidate : layout.frontend_candidates) {
    if (text.size() > 1) text += ", ";
    text += '\'';
    text += candidate.string();
    text += '\'';
  }
  return text + "]";
}

// A page of a volume for the HTTP route, none past the last page.
std::function<std::optional<std::string>(const std::filesystem::path&, std::size_t)>
volume_page_reader(std::shared_ptr<VolumeLibrary> volumes) {
  return [volumes = std::move(volumes)](const std::filesystem::path& file,
                                        std::size_t index) -> std::optional<std::string> {
    const std::shared_ptr<const VolumeReader> volume = volumes->open(file);
    if (index >= volume->pages().size()) return std::nullopt;
    return volume->page_bytes(index);
  };
}

}  // namespace

int run_application(const Layout& layout) {
  std::error_code ec;
  spdlog::info("Frontend path selection: candidates={} selected={} exists={}",
               describe_candidates(layout), layout.frontend_out_dir.string(),
               std::filesystem::is_directory(layout.frontend_out_dir, ec) ? "True" : "False");

  // The translator registry exists (with `google` loaded) before any server starts.
  Services services(layout);

  // HTTP runs on threads of its own; without it the rest still works.
  HttpServer http({.host = HOST,
                   .port = HTTP_PORT,
                   .files_dir = layout.files_dir,
                   .frontend_dir = layout.frontend_out_dir,
                   .volume_page = volume_page_reader(services.volumes)});
  http.start();

  open_browser_later("http://localhost:" + std::to_string(HTTP_PORT) + "/",
                     std::chrono::milliseconds(500));

  asio::io_context loop(1);
  WorkspaceServer server(loop.get_executor(),
                         {.host = HOST,
                          .port = PORT,
                          .workspace_root = layout.workspace_root,
                          .files_dir = layout.files_dir},
                         message_table(message_handlers(services, loop.get_executor())));
  try {
    server.start();
  } catch (const std::exception& e) {
    spdlog::error("Server failed to start: {}", e.what());
    return 1;
  }

  asio::signal_set signals(loop, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    spawn(loop.get_executor(), [&]() -> Awaitable<void> {
      co_await server.stop();
      loop.stop();
    });
  });
  {
    EventLoopThreadMark loop_thread;
    loop.run();
  }
  // Shut-down order: the server has closed its connections and the loop has
  // stopped; blocking work still running ends before the handlers it refers
  // to (the server's table), then the loop, then the services go.
  stop_worker_pool(loop);
  spdlog::info("Server shut down by user.");
  return 0;
}

}  // namespace pw
