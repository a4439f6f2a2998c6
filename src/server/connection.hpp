#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/async.hpp"
#include "core/json.hpp"

namespace pw {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Thrown by a send on a connection that has closed or whose write failed.
class Peers;

class ConnectionClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One open WebSocket connection. A reader keeps a read pending at all times
// (so keep-alive pings and closes are seen while a message is being handled)
// and queues the messages; writes go out one at a time, in the order they
// were asked for. Loop thread only, except post().
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Stream = websocket::stream<beast::tcp_stream>;

  Connection(Stream stream, std::string peer, std::uint64_t id);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& peer() const { return peer_; }
  std::uint64_t id() const { return id_; }
  Executor executor() { return stream_.get_executor(); }

  // Starts the reader; call once after the handshake.
  void start_reading();
  // The next message as text, or nullopt once the connection has closed.
  Awaitable<std::optional<std::string>> receive();

  // Sends one message and completes when it has been written; throws
  // ConnectionClosed when the connection is closed or the write fails.
  Awaitable<void> send(const Json& message);
  Awaitable<void> send_text(std::shared_ptr<const std::string> text);
  // Thread-safe: queues a message from any thread; a failed send is ignored.
  void post(Json message);

  // Closes the connection with a close frame (or drops it when that fails) and
  // waits for the reader to end.
  Awaitable<void> close(websocket::close_code code);

  // The server's other connections and workspace services; null before the
  // connection has joined them, or once the server is gone.
  std::shared_ptr<Peers> peers() const { return peers_.lock(); }
  void join(std::weak_ptr<Peers> peers) { peers_ = std::move(peers); }

  // How the connection ended; valid once receive() has returned nullopt.
  bool closed_normally() const { return closed_normally_; }
  const std::string& close_reason() const { return close_reason_; }

 private:
  Awaitable<void> read_loop();
  Awaitable<void> write_message(std::shared_ptr<const std::string> text);
  void end_reading(const boost::system::error_code& ec);

  Stream stream_;
  std::string peer_;
  std::uint64_t id_;
  AsyncMutex write_mutex_;
  AsyncSemaphore inbox_count_;
  std::deque<std::optional<std::string>> inbox_;
  Task reader_;
  bool open_ = true;
  bool closed_normally_ = false;
  std::string close_reason_;
  std::weak_ptr<Peers> peers_;
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace pw
