#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/replies.hpp"
#include "server/client_registry.hpp"
#include "server/connection.hpp"
#include "server/message_table.hpp"

namespace pw {

// The life of one connection: register it, send the tree, read its messages
// in order of arrival and hand each to its type's entry in the table, and
// clean up however it ends. An inline entry is awaited before the next
// message is read; an own-task entry runs beside the reading, after the
// connection's earlier messages of its type (see Dispatch). `refresh` is the
// router's own entry.
class MessageRouter {
 public:
  using TreeBuilder = std::function<Json()>;

  MessageRouter(ClientRegistry& clients, TreeBuilder build_tree, MessageTable table);

  Awaitable<void> handle_client(ConnectionPtr connection);

 private:
  Awaitable<void> serve(const ConnectionPtr& connection);
  Awaitable<Json> tree_message();
  Awaitable<Json> first_tree();
  // The per-connection queues of own-task messages, one per type.
  class TypeQueues;
  Awaitable<void> handle_message(const ConnectionPtr& connection, const std::string& text,
                                 TypeQueues& queues);
  // Runs one entry, turning a failure into the `error` reply.
  static Awaitable<void> run_entry(const ConnectionPtr& connection, const MessageEntry& entry,
                                   const Json& message);
  Awaitable<void> clean_up(const ConnectionPtr& connection);

  ClientRegistry& clients_;
  TreeBuilder build_tree_;
  MessageTable table_;
};

// What the router makes of one incoming text before its type is looked up:
// the message when it is a JSON object, else the `error` reply to send.
struct Envelope {
  Json message;
  std::optional<Json> refusal;
};
Envelope read_envelope(std::string_view text);

// A message's `type` as an unknown-type reply shows it: the string itself,
// "null" when missing, else its JSON form.
std::string shown_type(const Json& message);

}  // namespace pw
