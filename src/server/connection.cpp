#include "server/connection.hpp"

#include <spdlog/spdlog.h>

namespace pw {

namespace {
constexpr auto CLOSE_TIMEOUT = std::chrono::seconds(3);
}  // namespace

Connection::Connection(Stream stream, std::string peer, std::uint64_t id)
    : stream_(std::move(stream)),
      peer_(std::move(peer)),
      id_(id),
      write_mutex_(stream_.get_executor()),
      inbox_count_(stream_.get_executor(), 0) {}

void Connection::start_reading() {
  reader_ = spawn(executor(), [self = shared_from_this()]() { return self->read_loop(); });
}

Awaitable<void> Connection::read_loop() {
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, size] = co_await stream_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      end_reading(ec);
      co_return;
    }
    inbox_.emplace_back(beast::buffers_to_string(buffer.data()));
    inbox_count_.release();
  }
}

void Connection::end_reading(const boost::system::error_code& ec) {
  open_ = false;
  if (ec == websocket::error::closed) {
    const auto& reason = stream_.reason();
    closed_normally_ = reason.code == websocket::close_code::normal ||
                       reason.code == websocket::close_code::going_away ||
                       reason.code == websocket::close_code::none;
    close_reason_ = "close code " + std::to_string(reason.code);
    if (!reason.reason.empty())
      close_reason_ += " (" + std::string(reason.reason.data(), reason.reason.size()) + ")";
  } else if (ec == websocket::error::message_too_big) {
    close_reason_ = "a message was larger than the server accepts (close code 1009)";
  } else {
    close_reason_ = ec.message();
  }
  inbox_.emplace_back(std::nullopt);
  inbox_count_.release();
}

Awaitable<std::optional<std::string>> Connection::receive() {
  co_await inbox_count_.acquire();
  auto message = std::move(inbox_.front());
  if (message) {
    inbox_.pop_front();
  } else {
    inbox_count_.release();  // leave the end marker for any later call
  }
  co_return message;
}

Awaitable<void> Connection::send(const Json& message) {
  co_await send_text(std::make_shared<const std::string>(dump_message(message)));
}

Awaitable<void> Connection::send_text(std::shared_ptr<const std::string> text) {
  // The write runs as a task of its own, out of reach of the caller's
  // cancellation: a cancelled job stops waiting for its message, but a write
  // torn off halfway would break the WebSocket stream for everyone else.
  auto done = std::make_shared<AsyncEvent>(executor());
  auto failure = std::make_shared<std::exception_ptr>();
  asio::co_spawn(
      executor(), [self = shared_from_this(), text]() { return self->write_message(text); },
      [done, failure](std::exception_ptr e) {
        *failure = e;
        done->set();
      });
  co_await done->wait();
  if (*failure) std::rethrow_exception(*failure);
}

Awaitable<void> Connection::write_message(std::shared_ptr<const std::string> text) {
  auto lock = co_await write_mutex_.lock();
  if (!open_) throw ConnectionClosed("connection closed");
  stream_.text(true);
  auto [ec, size] =
      co_await stream_.async_write(asio::buffer(*text), asio::as_tuple(asio::use_awaitable));
  if (ec) {
    open_ = false;
    throw ConnectionClosed(ec.message());
  }
}

void Connection::post(Json message) {
  asio::post(executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
    spawn(self->executor(), [self, message = std::move(message)]() -> Awaitable<void> {
      try {
        co_await self->send(message);
      } catch (const std::exception&) {
        // The connection went away; its clean-up deals with the rest.
      }
    });
  });
}

Awaitable<void> Connection::close(websocket::close_code code) {
  {
    auto lock = co_await write_mutex_.lock();
    if (open_) {
      open_ = false;
      // A peer that does not answer the close frame is dropped soon.
      auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
      timeouts.handshake_timeout = CLOSE_TIMEOUT;
      stream_.set_option(timeouts);
      auto [ec] = co_await stream_.async_close(code, asio::as_tuple(asio::use_awaitable));
      if (ec) beast::get_lowest_layer(stream_).close();
    }
  }
  if (!reader_.done()) {
    // The close handshake ends the pending read; if the peer never answers, drop it.
    asio::steady_timer grace(executor(), CLOSE_TIMEOUT);
    grace.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec && !self->reader_.done()) beast::get_lowest_layer(self->stream_).close();
    });
    co_await reader_.join();
    grace.cancel();
  }
}

}  // namespace pw
