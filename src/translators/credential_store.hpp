#pragma once

#include <optional>
#include <string>

namespace pw {

// One secret of this application, kept for the user between runs.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<std::string> lookup() = 0;
  virtual void store(const std::string& secret) = 0;
  virtual void remove() = 0;
};

// An entry of the Secret Service (the desktop keyring, through libsecret),
// told apart from other entries by the attribute `entry`. When the service
// cannot be reached (no D-Bus session, no keyring running, a locked keyring
// that cannot be opened), the secret is kept in memory for this run only and
// one warning says so; the secret itself is never logged.
class SecretServiceCredential : public CredentialStore {
 public:
  SecretServiceCredential(std::string entry, std::string label);

  std::optional<std::string> lookup() override;
  void store(const std::string& secret) override;
  void remove() override;

  // False once the service has failed and the memory fallback is in use.
  bool uses_secret_service() const { return !fallback_; }

 private:
  void fall_back(const std::string& reason);

  std::string entry_;
  std::string label_;
  bool fallback_ = false;
  std::optional<std::string> memory_;
};

}  // namespace pw
