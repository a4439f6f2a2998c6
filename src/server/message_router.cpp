/*
 * Runs each connection from its first tree to its clean-up. A received text passes through
 * read_envelope(), then the table lookup, then run_entry(), either awaited in place or in a
 * spawned task that first takes the lock for its type. Handler failures become replies, while
 * ConnectionClosed passes through and, for inline entries, ends the reading loop. The client
 * registry is shared by all connections; the type queues belong to one.
 */
#include "server/message_router.hpp"

#include <spdlog/spdlog.h>

#include "server/file_tree.hpp"

namespace pw {

// Own-task messages of one type wait for the connection's earlier ones of
// that type: a mutex per type, taken first come, first served.
class MessageRouter::TypeQueues {
 public:
  explicit TypeQueues(Executor loop) : loop_(std::move(loop)) {}
  // Creates the mutex at the first message of a type. Ownership is shared because a spawned task
  // can outlast the serve() call that holds this object.
  std::shared_ptr<AsyncMutex> of(const std::string& type) {
    auto& queue = queues_[type];
    if (!queue) queue = std::make_shared<AsyncMutex>(loop_);
    return queue;
  }

 private:
  Executor loop_;
  std::map<std::string, std::shared_ptr<AsyncMutex>, std::less<>> queues_;
};

MessageRouter::MessageRouter(ClientRegistry& clients, TreeBuilder build_tree, MessageTable table)
    : clients_(clients), build_tree_(std::move(build_tree)), table_(std::move(table)) {
  // The handler keeps `this`, which is sound because the table holding it is a member of this
  // router. A table that already has a "refresh" entry makes add() throw.
  table_.add("refresh", [this](const ConnectionPtr& connection, const Json&) -> Awaitable<void> {
    spdlog::info("Refresh requested by {}", connection->peer());
    co_await connection->send(co_await tree_message());
  });
}

Awaitable<Json> MessageRouter::tree_message() {
  // Walking a large workspace takes a while: off the loop.
  TreeBuilder build = build_tree_;  // a copy: the walk may outlive the router at shut-down
  Json tree = co_await on_worker_to_end(build);
  co_return file_tree_message(std::move(tree));
}

// A broadcast that went out while the tree was built reached the other
// clients only and may carry news the tree lacks: build it again then.
Awaitable<Json> MessageRouter::first_tree() {
  for (int attempt = 1;; ++attempt) {
    // If the count is 7 before the build and 8 after it, the tree is built again. The third tree
    // is returned whatever the count, so steady broadcasts cannot hold a new connection back
    // forever.
    const std::uint64_t seen = clients_.broadcasts();
    Json tree = co_await tree_message();
    if (clients_.broadcasts() == seen || attempt == 3) co_return tree;
  }
}

Awaitable<void> MessageRouter::handle_client(ConnectionPtr connection) {
  spdlog::info("Client connected: {}", connection->peer());
  std::string failure;
  try {
    co_await serve(connection);
  } catch (const std::exception& e) {
    // Only the text is kept: co_await is not allowed inside a catch block, and the clean-up has to
    // be awaited after any outcome.
    failure = e.what();
  }
  if (connection->closed_normally()) {
    spdlog::info("Client disconnected normally: {}", connection->peer());
  } else {
    spdlog::warn("Client disconnected with error: {} \u2013 {}", connection->peer(),
                 failure.empty() ? connection->close_reason() : failure);
  }
  co_await clean_up(connection);
}

Awaitable<void> MessageRouter::serve(const ConnectionPtr& connection) {
  // The tree comes first: the connection joins the broadcasts only once its
  // first tree is queued, with no await in between.
  Json first = co_await first_tree();
  clients_.add(connection);
  co_await connection->send(first);
  TypeQueues queues(connection->executor());
  // An empty result from receive() ends the loop and with it the connection's routine.
  while (auto text = co_await connection->receive()) {
    co_await handle_message(connection, *text, queues);
  }
}

Awaitable<void> MessageRouter::handle_message(const ConnectionPtr& connection,
                                              const std::string& text, TypeQueues& queues) {
  Envelope envelope = read_envelope(text);
  if (envelope.refusal) {
    // Text that did not parse carries a discarded value and gets its reply without this warning.
    if (!envelope.message.is_discarded())
      spdlog::warn("Message from {} is not a JSON object", connection->peer());
    co_await connection->send(*envelope.refusal);
    co_return;
  }
  // A missing type, a type that is not a string and an unknown name all end as a null entry and
  // share one reply.
  auto type_member = envelope.message.find("type");
  const MessageEntry* entry = type_member != envelope.message.end() && type_member->is_string()
                                  ? table_.find(type_member->get<std::string>())
                                  : nullptr;
  if (!entry) {
    co_await connection->send(error_message("Unknown message type: " + shown_type(envelope.message),
                                            ErrorCode::unknown_type));
    co_return;
  }
  if (entry->dispatch == Dispatch::inline_) {
    co_await run_entry(connection, *entry, envelope.message);
    co_return;
  }
  // The type must be read before the message is moved into the task below, since `type_member`
  // points into that message.
  std::shared_ptr<AsyncMutex> queue = queues.of(type_member->get<std::string>());
  // The task owns all it uses: a copy of the entry, the moved message and shares in connection and
  // queue. This function returns at once, so references to its locals would dangle. The lock is
  // awaited inside the task to leave the reading loop free.
  spawn(connection->executor(),
        [connection, entry = *entry, queue,
         message = std::move(envelope.message)]() -> Awaitable<void> {
          AsyncMutex::Lock turn = co_await queue->lock();
          try {
            co_await run_entry(connection, entry, message);
          } catch (const ConnectionClosed&) {
            // The connection is gone: nobody waits for the reply.
          }
        });
}

Awaitable<void> MessageRouter::run_entry(const ConnectionPtr& connection, const MessageEntry& entry,
                                         const Json& message) {
  // Filled in the catch block and used after it, because the reply cannot be awaited inside the
  // handler.
  std::string failure;
  ErrorCode code = ErrorCode::internal;
  try {
    co_await entry.handler(connection, message);
    co_return;
  } catch (const ConnectionClosed&) {
    throw;  // the connection is gone: end the routine
  } catch (const std::exception& e) {
    failure = e.what();
    code = code_of(e, ErrorCode::internal);
  }
  const std::string type = json_value<std::string>(message, "type", "");
  spdlog::error("Failed to handle '{}' from {}: {}", type, connection->peer(), failure);
  co_await connection->send(error_message("Failed to handle '" + type + "': " + failure, code));
}

// {"type": 5} shows as 5, and a message without the member shows as null.
std::string shown_type(const Json& message) {
  auto type_member = message.find("type");
  if (type_member == message.end()) return "null";
  if (type_member->is_string()) return type_member->get<std::string>();
  return dump_message(*type_member);
}

// A discarded message marks text that is not JSON at all; valid JSON of another kind, such as [1,
// 2], is kept beside its refusal so that the caller can tell the two apart.
Envelope read_envelope(std::string_view text) {
  Envelope envelope;
  auto message = parse_message(text);
  if (!message) {
    envelope.message = Json(Json::value_t::discarded);
    envelope.refusal = error_message("Invalid JSON", ErrorCode::invalid_json);
    return envelope;
  }
  envelope.message = std::move(*message);
  if (!envelope.message.is_object())
    envelope.refusal =
        error_message("Invalid message: expected a JSON object", ErrorCode::invalid_json);
  return envelope;
}

// The connection leaves the registry before the first handler is awaited, so broadcasts made
// meanwhile no longer include it. The try block sits inside the loop so that one failing handler
// does not keep the others from running.
Awaitable<void> MessageRouter::clean_up(const ConnectionPtr& connection) {
  clients_.remove(connection);
  for (const auto& on_disconnect : table_.disconnect_handlers()) {
    try {
      co_await on_disconnect(connection);
    } catch (const std::exception& e) {
      spdlog::error("Clean-up after {} failed: {}", connection->peer(), e.what());
    }
  }
}

}  // namespace pw
