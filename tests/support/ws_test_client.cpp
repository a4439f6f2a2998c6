/*
 * Drives an asynchronous WebSocket read from blocking calls, so a wait can end without losing the
 * connection. One read at most is outstanding; its handler leaves either a message in ready_ or an
 * error in read_error_, and try_receive collects it. The other receiving calls are built on
 * try_receive. The handler runs only while one of them runs io_, so nothing arrives between calls.
 */
#include "support/ws_test_client.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pw::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

void set_origin(websocket::stream<beast::tcp_stream>& ws,
                const std::optional<std::string>& origin) {
  if (!origin) return;
  // The decorator is called while the handshake request is built, so it must be set before the
  // handshake.
  ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
    request.set(beast::http::field::origin, *origin);
  }));
}

}  // namespace

WsTestClient::WsTestClient(std::uint16_t port, std::optional<std::string> origin) : ws_(io_) {
  beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  set_origin(ws_, origin);
  ws_.handshake("localhost:" + std::to_string(port), "/");
}

unsigned WsTestClient::handshake_status(std::uint16_t port, std::optional<std::string> origin) {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  set_origin(ws, origin);
  websocket::response_type response;
  boost::system::error_code ec;
  // With an error code a refusal does not throw, and the status can still be read from the
  // response.
  ws.handshake(response, "localhost:" + std::to_string(port), "/", ec);
  return response.result_int();
}

void WsTestClient::send_text(const std::string& text, bool binary) {
  ws_.binary(binary);
  ws_.write(asio::buffer(text));
}

void WsTestClient::start_read() {
  // A read left over from a wait that timed out goes on serving the next one. After an error no
  // further read is started.
  if (read_pending_ || ready_ || read_error_) return;
  read_pending_ = true;
  ws_.async_read(buffer_, [this](boost::system::error_code ec, std::size_t size) {
    read_pending_ = false;
    if (ec) {
      read_error_ = ec;
      return;
    }
    ready_ = beast::buffers_to_string(buffer_.data());
    // Without this the next message would be appended to the present one.
    buffer_.consume(size);
  });
}

std::optional<Json> WsTestClient::try_receive(std::chrono::milliseconds timeout) {
  start_read();
  // An io_context that ran out of work stays stopped, and run_for would return at once.
  io_.restart();
  io_.run_for(timeout);
  if (ready_) {
    auto message = parse_message(*ready_);
    // Cleared before the check, so that a message that is not JSON is not met again by the next
    // call.
    ready_.reset();
    if (!message) throw std::runtime_error("server sent something that is not JSON");
    return message;
  }
  if (read_error_) throw std::runtime_error("connection closed: " + read_error_.message());
  return std::nullopt;
}

Json WsTestClient::receive(std::chrono::milliseconds timeout) {
  auto message = try_receive(timeout);
  if (!message) throw std::runtime_error("no message within the time limit");
  return *message;
}

Json WsTestClient::receive_type(const std::string& type, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Skipped messages use up the same time limit; they do not start it afresh.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) throw std::runtime_error("no '" + type + "' message within the time limit");
    auto message = try_receive(left);
    if (message && message->value("type", "") == type) return *message;
  }
}

void WsTestClient::close() {
  boost::system::error_code ec;
  ws_.close(websocket::close_code::normal, ec);
}

bool WsTestClient::closed_by_server(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      // Messages that arrive in the meantime are read and dropped.
      try_receive(50ms);
    } catch (const std::runtime_error&) {
      // A message that is not JSON also throws, but leaves read_error_ unset and so gives false.
      return read_error_.failed();
    }
  }
  return false;
}

}  // namespace pw::test
