#include "handlers/translation_control.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <stdexcept>

namespace pw {

namespace {

// A member that must be a string when present. `null_as` is what a null
// stands for (nullopt: null is refused too).
class MemberError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string string_member(const Json& message, const char* key, const std::string& missing,
                          std::optional<std::string> null_as = std::nullopt) {
  auto it = message.find(key);
  if (it == message.end()) return missing;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_null() && null_as) return *null_as;
  throw MemberError(std::string("Invalid '") + key + "': expected a string");
}

Json raw_member(const Json& message, const char* key, Json missing) {
  auto it = message.find(key);
  return it == message.end() ? missing : *it;
}

Json status_message(bool success, const char* action, const Json& backend,
                    const RegistryStatus& status) {
  Json reply = Json::object();
  reply["type"] = "translator_status";
  reply["success"] = success;
  reply["action"] = action;
  reply["backend"] = backend;
  reply["active_backend"] = status.active_backend;
  reply["loaded_backends"] = status.loaded_backends;
  reply["source_lang"] = status.source_lang;
  reply["target_lang"] = status.target_lang;
  return reply;
}

}  // namespace

Awaitable<void> TranslationControlDispatcher::load_translator(const ConnectionPtr& connection,
                                                              const Json& message) {
  co_await backend_action("load_translator", connection, message);
}

Awaitable<void> TranslationControlDispatcher::unload_translator(const ConnectionPtr& connection,
                                                                const Json& message) {
  co_await backend_action("unload_translator", connection, message);
}

Awaitable<void> TranslationControlDispatcher::set_translator(const ConnectionPtr& connection,
                                                             const Json& message) {
  co_await backend_action("set_translator", connection, message);
}

Awaitable<void> TranslationControlDispatcher::translate(const ConnectionPtr& connection,
                                                        const Json& message) {
  const Json request_id = raw_member(message, "request_id", "");
  const std::string shown_id =
      request_id.is_string() ? request_id.get<std::string>() : request_id.dump();
  Json reply = Json::object();
  try {
    // Present but empty or null: the registry's current language.
    const std::string text = string_member(message, "text", "");
    const std::string source = string_member(message, "source_lang", "auto", "");
    const std::string target = string_member(message, "target_lang", "en", "");
    auto work = [this, text, source, target] {
      return registry_.translate_text(text, source, target);
    };
    std::string translated = co_await on_worker(work, registry_.engine_pool());
    reply["type"] = "translation_result";
    reply["translated_text"] = std::move(translated);
    reply["original_text"] = text;
    reply["request_id"] = request_id;
    spdlog::info("Translated for {} (request_id={})", connection->peer(), shown_id);
  } catch (const std::exception& e) {
    spdlog::warn("Translation failed for {} (request_id={}): {}", connection->peer(), shown_id,
                 e.what());
    reply = Json::object();
    reply["type"] = "translation_error";
    reply["error"] = e.what();
    reply["request_id"] = request_id;
  }
  co_await connection->send(reply);
}

Awaitable<void> TranslationControlDispatcher::change_language(const ConnectionPtr& connection,
                                                              const Json& message) {
  std::string source;
  std::string target;
  Json refusal;
  try {
    source = string_member(message, "source_lang", "auto", "");
    target = string_member(message, "target_lang", "en", "");
  } catch (const MemberError& e) {
    refusal = Json::object();
    refusal["type"] = "error";
    refusal["message"] = e.what();
  }
  if (!refusal.is_null()) {
    co_await connection->send(refusal);
    co_return;
  }
  // Never waits for a running translation: it keeps its pair, the next one
  // takes the new pair. Off the loop, as an idle engine hears of it at once.
  auto work = [this, source, target] {
    std::string new_source = registry_.change_source_language(source);
    std::string new_target = registry_.change_target_language(target);
    return std::make_pair(new_source, new_target);
  };
  auto [new_source, new_target] = co_await on_worker(work);
  Json reply = Json::object();
  reply["type"] = "language_changed";
  reply["source_lang"] = new_source;
  reply["target_lang"] = new_target;
  spdlog::info("Language changed to source={}, target={} for {}", new_source, new_target,
               connection->peer());
  co_await connection->send(reply);
}

Awaitable<void> TranslationControlDispatcher::backend_action(const std::string& type,
                                                             const ConnectionPtr& connection,
                                                             const Json& message) {
  const bool unloading = type == "unload_translator";
  const Json backend = raw_member(message, "backend", unloading ? "" : "google");
  const char* action = type == "load_translator" ? "loaded" : unloading ? "unloaded" : "activated";
  Json reply;
  try {
    if (!backend.is_string()) throw MemberError("Invalid 'backend': expected a string");
    const std::string name = backend.get<std::string>();
    bool success = false;
    if (type == "load_translator") {
      // Loading is engine work (a model read, say): the engine thread runs it.
      auto work = [this, name] { return registry_.load(name); };
      success = co_await on_worker(work, registry_.engine_pool());
    } else if (unloading) {
      // Releasing a backend may free a model: off the loop, but never waiting for a translation.
      auto work = [this, name] { return registry_.unload(name); };
      success = co_await on_worker(work);
    } else {
      success = registry_.set_active(name);
    }
    reply = status_message(success, action, backend, registry_.get_status());
  } catch (const std::exception& e) {
    reply = Json::object();
    reply["type"] = "translator_error";
    reply["error"] = e.what();
    reply["backend"] = backend;
  }
  co_await connection->send(reply);
}

Awaitable<void> TranslationControlDispatcher::get_translator_status(const ConnectionPtr& connection,
                                                                    const Json&) {
  const RegistryStatus status = registry_.get_status();
  Json reply = status_message(true, "status", status.active_backend, status);
  co_await connection->send(reply);
}

Awaitable<void> TranslationControlDispatcher::configure_litellm(const ConnectionPtr& connection,
                                                                const Json& message) {
  const Json model = raw_member(message, "model", "");
  Json reply = Json::object();
  reply["type"] = "litellm_configured";
  try {
    LiteLLMSettings settings{string_member(message, "model", ""),
                             string_member(message, "api_key", ""),
                             string_member(message, "api_base", "")};
    auto work = [this, settings] { registry_.set_litellm_config(settings); };
    co_await on_worker(work);
    reply["success"] = true;
    reply["model"] = model;
    spdlog::info("LiteLLM configured for {}: model={}", connection->peer(), settings.model);
  } catch (const std::exception& e) {
    reply["success"] = false;
    reply["model"] = model;
    reply["error"] = e.what();
    spdlog::warn("LiteLLM configuration failed for {}: {}", connection->peer(), e.what());
  }
  co_await connection->send(reply);
}

}  // namespace pw
