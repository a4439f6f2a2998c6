/*
 * Keeps the list of connections and sends one message to many of them at once. A broadcast works
 * on its own copy of the list, so connections may come and go while its sends are suspended.
 */
#include "server/client_registry.hpp"

#include <algorithm>

namespace pw {

void ClientRegistry::add(ConnectionPtr connection) {
  clients_.push_back(std::move(connection));
}

void ClientRegistry::remove(const ConnectionPtr& connection) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), connection), clients_.end());
}

Awaitable<void> ClientRegistry::broadcast(const Json& message, const ConnectionPtr& except) {
  ++broadcasts_;
  auto targets = snapshot();
  if (except) std::erase(targets, except);
  // With no sends, nothing would ever set the event awaited below.
  if (targets.empty()) co_return;
  auto text = std::make_shared<const std::string>(dump_message(message));
  // Sends still running; the completion handler counts failures too, so a broken connection cannot
  // leave the broadcast waiting.
  auto remaining = std::make_shared<std::size_t>(targets.size());
  auto all_done = std::make_shared<AsyncEvent>(executor_);
  for (auto& connection : targets) {
    asio::co_spawn(
        executor_,
        [connection, text]() -> Awaitable<void> { co_await connection->send_text(text); },
        [remaining, all_done](std::exception_ptr) {
          if (--*remaining == 0) all_done->set();
        });
  }
  co_await all_done->wait();
}

void ClientRegistry::broadcast_soon(Json message, ConnectionPtr except) {
  spawn(executor_, [this, message = std::move(message), except = std::move(except)] {
    return broadcast(message, except);
  });
}

}  // namespace pw
