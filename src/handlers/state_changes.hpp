#pragma once

// `state_changed`: what every other tab hears when a request changes the
// engines, the language pair or the manga module's state.

#include "core/json.hpp"
#include "server/connection.hpp"
#include "translators/translator_registry.hpp"

namespace pw {

// The registry's members as `translator_status` names them.
Json translator_state(const RegistryStatus& status);

// {"type": "state_changed", "translator": ..., "manga": <the module's status report>}.
Json state_changed_message(const RegistryStatus& translators, Json manga_status);

// Sends `message` to every connection of the server `requester` came through,
// except `requester`, which has its own reply.
void tell_others(const ConnectionPtr& requester, Json message);

}  // namespace pw
