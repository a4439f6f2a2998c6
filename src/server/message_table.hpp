#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "server/connection.hpp"

namespace pw {

// Handles one incoming message type: sends its own replies. A failure it
// throws becomes an `error` reply at the router; the connection goes on.
using MessageHandler = std::function<Awaitable<void>(const ConnectionPtr&, const Json&)>;
// Ends a connection's own jobs; runs once per connection when it closes.
using DisconnectHandler = std::function<Awaitable<void>(const ConnectionPtr&)>;

// How the router runs a type's handler. `inline_` handlers answer at once
// or start a job and return, so the connection's next message waits for
// them; `own_task` handlers may wait long (an engine, a model load, a page
// render) and run as a task of their own while the connection reads on.
// Messages of one own-task type are handled one after another, in the order
// they came, for each connection.
enum class Dispatch { inline_, own_task };

struct MessageEntry {
  MessageHandler handler;
  Dispatch dispatch = Dispatch::inline_;
};

// Every incoming message type with its handler. A type can be added once.
class MessageTable {
 public:
  // Throws std::logic_error when `type` is in the table already.
  MessageTable& add(std::string type, MessageHandler handler,
                    Dispatch dispatch = Dispatch::inline_);
  MessageTable& add_disconnect(DisconnectHandler handler);

  const MessageEntry* find(const std::string& type) const;
  const std::vector<DisconnectHandler>& disconnect_handlers() const { return disconnect_; }
  std::vector<std::string> types() const;

 private:
  std::map<std::string, MessageEntry, std::less<>> handlers_;
  std::vector<DisconnectHandler> disconnect_;
};

}  // namespace pw
