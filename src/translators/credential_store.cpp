/*
 * Keeps a secret in the desktop keyring through libsecret's blocking calls, with process memory
 * taking over once a call fails. The first failure sets a flag that nothing here clears, so later
 * lookups, stores and removals on the same object skip the keyring and use the memory copy.
 */
#include "translators/credential_store.hpp"

#include <libsecret/secret.h>
#include <spdlog/spdlog.h>

#include <memory>

namespace pw {

namespace {

// Lookups match the schema name as well as the attribute, so renaming either leaves secrets saved
// earlier out of reach.
const SecretSchema* schema() {
  static const SecretSchema instance = {
      "org.pagewright.Credential",
      SECRET_SCHEMA_NONE,
      {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &instance;
}

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  std::string message() const { return error && error->message ? error->message : "unknown error"; }
};

}  // namespace

SecretServiceCredential::SecretServiceCredential(std::string entry, std::string label)
    : entry_(std::move(entry)), label_(std::move(label)) {}

void SecretServiceCredential::fall_back(const std::string& reason) {
  fallback_ = true;
  spdlog::warn(
      "The system credential store is not available ({}); the API key is kept for this run only "
      "and will not be remembered after a restart.",
      reason);
}

std::optional<std::string> SecretServiceCredential::lookup() {
  if (fallback_) return memory_;
  ErrorHolder error;
  // The trailing arguments are name and value pairs ended by nullptr. A null result without an
  // error means that no such entry exists, which is no reason to fall back.
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error.error, "entry",
                                              entry_.c_str(), nullptr);
  if (error.error) {
    fall_back(error.message());
    return memory_;
  }
  if (!secret) return std::nullopt;
  std::string value = secret;
  // libsecret's own free function clears the buffer before releasing it.
  secret_password_free(secret);
  return value;
}

void SecretServiceCredential::store(const std::string& secret) {
  if (!fallback_) {
    ErrorHolder error;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label_.c_str(), secret.c_str(), nullptr, &error.error,
        "entry", entry_.c_str(), nullptr);
    // A false result without a GError counts as a failure too; the reason then reads "unknown
    // error".
    if (stored && !error.error) return;
    fall_back(error.message());
  }
  memory_ = secret;
}

void SecretServiceCredential::remove() {
  memory_.reset();
  if (fallback_) return;
  ErrorHolder error;
  secret_password_clear_sync(schema(), nullptr, &error.error, "entry", entry_.c_str(), nullptr);
  if (error.error) fall_back(error.message());
}

}  // namespace pw
