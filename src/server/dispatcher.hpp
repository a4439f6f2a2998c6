#pragma once

#include <string>

#include "core/async.hpp"
#include "core/json.hpp"
#include "server/connection.hpp"

namespace pw {

// A handler of one family of message types. The router offers each message to
// the dispatchers in the order they were registered; the first that returns
// true has handled it (and sent its own replies).
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // `type` is the message's `type` member when it is a string, else empty.
  virtual Awaitable<bool> handle(const std::string& type, const ConnectionPtr& connection,
                                 const Json& message) = 0;
  // Ends the connection's own jobs; runs once per connection when it closes.
  virtual Awaitable<void> on_disconnect(const ConnectionPtr& connection) {
    (void)connection;
    co_return;
  }
};

}  // namespace pw
