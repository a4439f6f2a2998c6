#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "core/json.hpp"
#include "server/connection.hpp"

namespace pw {

class ClientRegistry;
class FileChangeHandler;

// What a handler may ask of the server its connection came through: news for
// the other connections, and a fresh workspace tree for everyone after it
// changed the workspace itself. A connection reaches it with peers(); once the
// server is gone, every call does nothing. Loop thread only.
class Peers {
 public:
  Peers(ClientRegistry& clients, FileChangeHandler& changes);
  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;

  // Sends `message` to every open connection but `except`; not waited for.
  void tell_others(const ConnectionPtr& except, Json message);
  // While held, watcher events under `folder` send their file_change but no
  // tree (an operation that touches many files sends one tree when it ends).
  void hold_trees(const std::filesystem::path& folder);
  // Ends the hold (events still on their way are covered for a short while)
  // and, when the operation changed something, sends every connection one fresh tree.
  void release_trees(const std::filesystem::path& folder, bool changed);

  // The server is going away.
  void detach();

 private:
  ClientRegistry* clients_;
  FileChangeHandler* changes_;
};

}  // namespace pw
