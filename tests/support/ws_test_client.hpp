#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace pw::test {

using namespace std::chrono_literals;

// A blocking WebSocket client for tests, with time limits on every wait.
class WsTestClient {
 public:
  // Connects and completes the handshake; throws when it is refused.
  explicit WsTestClient(std::uint16_t port, std::optional<std::string> origin = std::nullopt);
  WsTestClient(const WsTestClient&) = delete;
  WsTestClient& operator=(const WsTestClient&) = delete;

  // The HTTP status of a handshake attempt (101 when accepted).
  static unsigned handshake_status(std::uint16_t port, std::optional<std::string> origin);

  void send_text(const std::string& text, bool binary = false);
  void send(const Json& message) { send_text(dump_message(message)); }
  // The next message; fails the test after `timeout`.
  Json receive(std::chrono::milliseconds timeout = 10s);
  // The next message, or nullopt when none arrives within `timeout`.
  std::optional<Json> try_receive(std::chrono::milliseconds timeout);
  // Skips messages until one of `type` arrives.
  Json receive_type(const std::string& type, std::chrono::milliseconds timeout = 10s);
  void close();
  // True once the server has closed the connection (after waiting up to `timeout`).
  bool closed_by_server(std::chrono::milliseconds timeout);

 private:
  void start_read();

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  bool read_pending_ = false;
  std::optional<std::string> ready_;
  boost::system::error_code read_error_;
};

}  // namespace pw::test
