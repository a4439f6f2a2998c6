/*
 * Builds the message that describes the engines, languages and manga module, and passes messages
 * on to the requester's peers.
 */
#include "handlers/state_changes.hpp"

#include "server/peers.hpp"

namespace pw {

Json translator_state(const RegistryStatus& status) {
  Json state = Json::object();
  state["active_backend"] = status.active_backend;
  state["loaded_backends"] = status.loaded_backends;
  state["source_lang"] = status.source_lang;
  state["target_lang"] = status.target_lang;
  state["apertium_pairs"] = status.apertium_pairs;
  return state;
}

Json state_changed_message(const RegistryStatus& translators, Json manga_status) {
  Json message = Json::object();
  message["type"] = "state_changed";
  message["translator"] = translator_state(translators);
  message["manga"] = std::move(manga_status);
  return message;
}

void tell_others(const ConnectionPtr& requester, Json message) {
  // With no requester, or a requester without peers, there is nobody to tell and the message is
  // dropped without an error.
  if (!requester) return;
  if (std::shared_ptr<Peers> peers = requester->peers())
    peers->tell_others(requester, std::move(message));
}

}  // namespace pw
