/*
 * Forwards calls to the client registry and the file change handler, owning neither. Once detach()
 * has cleared both pointers, the calls do nothing.
 */
#include "server/peers.hpp"

#include "server/client_registry.hpp"
#include "server/file_change_handler.hpp"

namespace pw {

Peers::Peers(ClientRegistry& clients, FileChangeHandler& changes)
    : clients_(&clients), changes_(&changes) {}

void Peers::tell_others(const ConnectionPtr& except, Json message) {
  if (clients_) clients_->broadcast_soon(std::move(message), except);
}

void Peers::hold_trees(const std::filesystem::path& folder) {
  if (changes_) changes_->hold_trees(folder);
}

void Peers::release_trees(const std::filesystem::path& folder, bool changed) {
  if (changes_) changes_->release_trees(folder, changed);
}

// Must run before the two objects are destroyed, as a shared Peers may outlive them.
void Peers::detach() {
  clients_ = nullptr;
  changes_ = nullptr;
}

}  // namespace pw
