#pragma once

#include <optional>
#include <string>

#include "translators/credential_store.hpp"

namespace pw::test {

// A credential store in memory. Shared between settings stores, it stands for
// the system's keyring, which outlives a run of the application.
class MemoryCredential : public CredentialStore {
 public:
  std::optional<std::string> lookup() override { return secret; }
  void store(const std::string& value) override { secret = value; }
  void remove() override { secret.reset(); }
  std::optional<std::string> secret;
};

}  // namespace pw::test
