#pragma once

#include <cstdint>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "server/connection.hpp"

namespace pw {

// The open connections, and the broadcast to all of them. Loop thread only.
class ClientRegistry {
 public:
  explicit ClientRegistry(Executor executor) : executor_(std::move(executor)) {}
  ClientRegistry(const ClientRegistry&) = delete;
  ClientRegistry& operator=(const ClientRegistry&) = delete;

  void add(ConnectionPtr connection);
  void remove(const ConnectionPtr& connection);
  std::vector<ConnectionPtr> snapshot() const { return clients_; }
  std::size_t size() const { return clients_.size(); }

  // Serialises `message` once and sends it to every connection open at the
  // start, concurrently; completes when every send has completed or failed.
  // Failed sends are ignored.
  Awaitable<void> broadcast(const Json& message, const ConnectionPtr& except = nullptr);
  // The same as a task of its own, not waited for.
  void broadcast_soon(Json message, ConnectionPtr except = nullptr);
  // How many broadcasts have started so far.
  std::uint64_t broadcasts() const { return broadcasts_; }

 private:
  Executor executor_;
  std::vector<ConnectionPtr> clients_;
  std::uint64_t broadcasts_ = 0;
};

}  // namespace pw
