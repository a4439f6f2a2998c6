/*
 * Accepts TCP connections and turns each into a WebSocket session. listen() spawns one accept loop
 * per address, each accepted socket gets its own session task, and the session reads the HTTP
 * request, refuses it or completes the handshake, then awaits the routine. stop() ends these in
 * the same order: accept loops, open connections, sessions. The tasks use this object through
 * `this`, so it has to outlive them.
 */
#include "server/websocket_server.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/beast/http.hpp>

#include "server/listen.hpp"
#include "server/origin.hpp"

namespace pw {

namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Limits the reading of the HTTP request and, set again on the WebSocket stream, the handshake.
constexpr auto HANDSHAKE_TIMEOUT = std::chrono::seconds(30);
// Beast pings after half the idle timeout and closes after the whole of it.
constexpr auto IDLE_TIMEOUT = std::chrono::seconds(40);
// Room for a page image of up to 70 MB sent inline as base64; a larger
// message closes the connection with code 1009 (message too big).
constexpr std::size_t MAX_MESSAGE_BYTES = 96 * 1024 * 1024;

std::string describe(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

http::response<http::string_body> refusal(http::status status, unsigned version, std::string body) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set(http::field::connection, "close");
  response.body() = std::move(body);
  // Derives Content-Length from the body, so it has to come after the body is set.
  response.prepare_payload();
  return response;
}

}  // namespace

WebSocketServer::WebSocketServer(Executor executor, std::string host, std::uint16_t port,
                                 ConnectionRoutine routine)
    : executor_(std::move(executor)),
      host_(std::move(host)),
      port_(port),
      routine_(std::move(routine)) {}

void WebSocketServer::listen() {
  Listeners listeners = listen_on(executor_, host_, port_);
  acceptors_ = std::move(listeners.acceptors);
  // Replaces a requested port 0 with the port actually bound, which port() reports from here on.
  port_ = listeners.port;
  for (auto& acceptor : acceptors_) {
    accept_tasks_.push_back(
        spawn(executor_, [this, a = acceptor.get()]() { return accept_loop(*a); }));
  }
}

Awaitable<void> WebSocketServer::accept_loop(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // stop() closes the acceptor, which cancels the pending accept and ends this loop. The
    // is_open() test also covers a close that came while another result was on its way.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      spdlog::warn("WebSocket accept failed: {}", ec.message());
      continue;
    }
    // Finished sessions are dropped at each new accept; otherwise the list would grow with every
    // connection ever made.
    sessions_.erase(
        std::remove_if(sessions_.begin(), sessions_.end(), [](const Task& t) { return t.done(); }),
        sessions_.end());
    sessions_.push_back(spawn(executor_, [this, socket = std::move(socket)]() mutable {
      return run_session(std::move(socket));
    }));
  }
}

Awaitable<void> WebSocketServer::run_session(tcp::socket socket) {
  boost::system::error_code ec;
  // The peer may be gone already; with the error code the call does not throw and the session goes
  // on as "unknown".
  const auto remote = socket.remote_endpoint(ec);
  const std::string peer = ec ? std::string("unknown") : describe(remote);

  beast::tcp_stream stream(std::move(socket));
  stream.expires_after(HANDSHAKE_TIMEOUT);
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [read_ec, read_size] =
      co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
  if (read_ec) co_return;

  std::optional<http::response<http::string_body>> refused;
  if (!websocket::is_upgrade(request)) {
    refused = refusal(http::status::upgrade_required, request.version(),
                      "Failed to open a WebSocket connection.\n");
    refused->set(http::field::upgrade, "websocket");
  } else if (auto origin = request.find(http::field::origin);
             origin != request.end() && !is_local_http_origin(origin->value())) {
    spdlog::info("Refused WebSocket connection from {}: origin {} not allowed", peer,
                 std::string(origin->value()));
    refused = refusal(http::status::forbidden, request.version(), "Origin not allowed.\n");
  }
  if (refused) {
    co_await http::async_write(stream, *refused, asio::as_tuple(asio::use_awaitable));
    // Closes only the sending side: the client sees the end of the stream after the reply.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    co_return;
  }

  // The WebSocket stream keeps its own timeouts from here on. Left running, the 30 second limit
  // set above could cut off a healthy connection.
  stream.expires_never();
  Connection::Stream ws(std::move(stream));
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = HANDSHAKE_TIMEOUT;
  timeouts.idle_timeout = IDLE_TIMEOUT;
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.read_message_max(MAX_MESSAGE_BYTES);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "pagewright"); }));
  // The request has already been read from the stream, so it is passed in rather than read again.
  auto [accept_ec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (accept_ec) co_return;

  auto connection = std::make_shared<Connection>(std::move(ws), peer, next_id_++);
  // stop() finds the open connections through this list. It holds weak pointers, so it keeps none
  // of them alive.
  connections_.push_back(connection);
  connection->start_reading();
  try {
    co_await routine_(connection);
  } catch (const std::exception& e) {
    spdlog::error("Connection routine for {} failed: {}", peer, e.what());
  }
  // Runs after a normal return of the routine as well as after a failure.
  co_await connection->close(websocket::close_code::internal_error);
  std::erase_if(connections_, [&](const std::weak_ptr<Connection>& weak) {
    auto locked = weak.lock();
    return !locked || locked == connection;
  });
}

Awaitable<void> WebSocketServer::stop() {
  for (auto& acceptor : acceptors_) {
    boost::system::error_code ec;
    acceptor->close(ec);
  }
  // The loops must have ended before the lists are walked, as a running one could still add
  // sessions.
  for (auto& task : accept_tasks_) co_await task.join();
  // The closes run side by side, so a slow client does not delay the closing of the others.
  std::vector<Task> closing;
  for (auto& weak : connections_) {
    if (auto connection = weak.lock()) {
      closing.push_back(spawn(executor_, [connection] {
        return connection->close(websocket::close_code::going_away);
      }));
    }
  }
  for (auto& task : closing) co_await task.join();
  // Walks a copy, so that changes to the member during a join cannot upset the loop. Sessions
  // without a connection yet are waited for too.
  for (auto sessions = sessions_; auto& session : sessions) co_await session.join();
}

}  // namespace pw
