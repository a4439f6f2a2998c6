#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "server/connection.hpp"

namespace pw {

// Accepts WebSocket connections on loopback and runs one routine per
// connection. The opening handshake is refused with 403 unless the request
// has no Origin or a local http origin. Keep-alive: a ping after 20 s without
// traffic; no answer within another 20 s closes the connection.
class WebSocketServer {
 public:
  using ConnectionRoutine = std::function<Awaitable<void>(ConnectionPtr)>;

  WebSocketServer(Executor executor, std::string host, std::uint16_t port,
                  ConnectionRoutine routine);
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;

  // Binds every address of the host (port 0 picks one); throws on failure.
  void listen();
  std::uint16_t port() const { return port_; }
  // Stops accepting, closes every open connection (going away) and waits
  // until every connection routine has ended.
  Awaitable<void> stop();

 private:
  Awaitable<void> accept_loop(asio::ip::tcp::acceptor& acceptor);
  Awaitable<void> run_session(asio::ip::tcp::socket socket);

  Executor executor_;
  std::string host_;
  std::uint16_t port_;
  ConnectionRoutine routine_;
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors_;
  std::vector<Task> accept_tasks_;
  std::vector<std::weak_ptr<Connection>> connections_;
  std::vector<Task> sessions_;
  std::uint64_t next_id_ = 1;
};

}  // namespace pw
