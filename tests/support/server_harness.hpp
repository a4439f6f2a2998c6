#pragma once

#include <boost/asio.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "server/message_table.hpp"
#include "server/workspace_server.hpp"
#include "support/temp_dir.hpp"

namespace pw::test {

// The WebSocket server on 127.0.0.1 with a free port and a temporary base
// directory, its loop running on a thread of its own.
class ServerHarness {
 public:
  // Handlers that need the base directory and workspace folder get them here.
  using TableFactory = std::function<MessageTable(const std::filesystem::path& root,
                                                  const std::filesystem::path& files)>;

  // Handlers that live on the loop (the manga module) get its executor too.
  using LoopTableFactory = std::function<MessageTable(const std::filesystem::path& root,
                                                      const std::filesystem::path& files,
                                                      boost::asio::any_io_executor loop)>;

  explicit ServerHarness(MessageTable messages = {});
  explicit ServerHarness(const TableFactory& make_table);
  explicit ServerHarness(const LoopTableFactory& make_table);
  ~ServerHarness();
  ServerHarness(const ServerHarness&) = delete;
  ServerHarness& operator=(const ServerHarness&) = delete;

  std::uint16_t port() const { return server_->port(); }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path files() const { return dir_.path() / "files"; }

  // Stops the server (connections closed, clean-ups run); idempotent.
  void stop();

 private:
  TempDir dir_;
  boost::asio::io_context io_;
  std::unique_ptr<WorkspaceServer> server_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace pw::test
