/*
 * Starts a WorkspaceServer on a loop thread and takes both down in order. The two simpler
 * constructors wrap their argument in a factory and end in the one that takes the loop's executor.
 */
#include "support/server_harness.hpp"

#include <future>

namespace pw::test {

ServerHarness::ServerHarness(MessageTable messages)
    : ServerHarness([&](const std::filesystem::path&, const std::filesystem::path&) {
        // Moving out of the captured parameter works because the factory is called once, before
        // the constructor returns.
        return std::move(messages);
      }) {}

ServerHarness::ServerHarness(const TableFactory& make_table)
    : ServerHarness(LoopTableFactory(
          [&](const std::filesystem::path& root, const std::filesystem::path& files,
              boost::asio::any_io_executor) { return make_table(root, files); })) {}

ServerHarness::ServerHarness(const LoopTableFactory& make_table) {
  MessageTable messages = make_table(dir_.path(), dir_.path() / "files", io_.get_executor());
  server_ =
      std::make_unique<WorkspaceServer>(io_.get_executor(),
                                        WorkspaceServerConfig{.host = "127.0.0.1",
                                                              .port = 0,
                                                              .workspace_root = dir_.path(),
                                                              .files_dir = dir_.path() / "files"},
                                        std::move(messages));
  server_->start();
  thread_ = std::thread([this] {
    EventLoopThreadMark loop_thread;
    // Keeps run() from returning whenever the loop has nothing to do.
    auto guard = boost::asio::make_work_guard(io_);
    io_.run();
  });
}

ServerHarness::~ServerHarness() {
  stop();
}

void ServerHarness::stop() {
  if (stopped_) return;
  stopped_ = true;
  std::promise<void> done;
  boost::asio::co_spawn(io_, server_->stop(), [&](std::exception_ptr) { done.set_value(); });
  // The server's stop runs on the loop, so the loop may only be stopped after it has finished.
  done.get_future().wait();
  io_.stop();
  thread_.join();
  stop_worker_pool(io_);
}

}  // namespace pw::test
