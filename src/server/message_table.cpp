/*
 * Keeps message handlers by type and disconnect handlers in the order added. Both add methods
 * return the table, so calls can be chained.
 */
#include "server/message_table.hpp"

#include <stdexcept>

namespace pw {

MessageTable& MessageTable::add(std::string type, MessageHandler handler, Dispatch dispatch) {
  // emplace() alone would silently keep the first handler and drop the second.
  if (handlers_.contains(type))
    throw std::logic_error("Message type '" + type + "' is handled twice");
  handlers_.emplace(std::move(type), MessageEntry{std::move(handler), dispatch});
  return *this;
}

MessageTable& MessageTable::add_disconnect(DisconnectHandler handler) {
  disconnect_.push_back(std::move(handler));
  return *this;
}

// Adding further types leaves the returned pointer valid, since map nodes do not move.
const MessageEntry* MessageTable::find(const std::string& type) const {
  auto it = handlers_.find(type);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> MessageTable::types() const {
  std::vector<std::string> names;
  for (const auto& entry : handlers_) names.push_back(entry.first);
  return names;
}

}  // namespace pw
