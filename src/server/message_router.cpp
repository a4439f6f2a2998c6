#include "server/message_router.hpp"

#include <spdlog/spdlog.h>

#include "server/file_tree.hpp"

namespace pw {

Json error_message(std::string text) {
  Json message = Json::object();
  message["type"] = "error";
  message["message"] = std::move(text);
  return message;
}

MessageRouter::MessageRouter(ClientRegistry& clients, TreeBuilder build_tree, MessageTable table)
    : clients_(clients), build_tree_(std::move(build_tree)), table_(std::move(table)) {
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
  while (auto text = co_await connection->receive()) {
    co_await handle_message(connection, *text);
  }
}

Awaitable<void> MessageRouter::handle_message(const ConnectionPtr& connection,
                                              const std::string& text) {
  Envelope envelope = read_envelope(text);
  if (envelope.refusal) {
    if (!envelope.message.is_discarded())
      spdlog::warn("Message from {} is not a JSON object", connection->peer());
    co_await connection->send(*envelope.refusal);
    co_return;
  }
  const Json& message = envelope.message;
  std::string failure;
  try {
    co_await dispatch(connection, message);
    co_return;
  } catch (const ConnectionClosed&) {
    throw;  // the connection is gone: end the routine
  } catch (const std::exception& e) {
    failure = e.what();
  }
  const std::string type = json_value<std::string>(message, "type", "");
  spdlog::error("Failed to handle '{}' from {}: {}", type, connection->peer(), failure);
  co_await connection->send(error_message("Failed to handle '" + type + "': " + failure));
}

Awaitable<void> MessageRouter::dispatch(const ConnectionPtr& connection, const Json& message) {
  auto type_member = message.find("type");
  const bool has_string_type = type_member != message.end() && type_member->is_string();
  if (has_string_type) {
    if (const MessageHandler* handler = table_.find(type_member->get<std::string>())) {
      co_await (*handler)(connection, message);
      co_return;
    }
  }
  co_await connection->send(error_message("Unknown message type: " + shown_type(message)));
}

std::string shown_type(const Json& message) {
  auto type_member = message.find("type");
  if (type_member == message.end()) return "null";
  if (type_member->is_string()) return type_member->get<std::string>();
  return dump_message(*type_member);
}

Envelope read_envelope(std::string_view text) {
  Envelope envelope;
  auto message = parse_message(text);
  if (!message) {
    envelope.message = Json(Json::value_t::discarded);
    envelope.refusal = error_message("Invalid JSON");
    return envelope;
  }
  envelope.message = std::move(*message);
  if (!envelope.message.is_object())
    envelope.refusal = error_message("Invalid message: expected a JSON object");
  return envelope;
}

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
