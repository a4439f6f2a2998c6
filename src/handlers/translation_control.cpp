/*
 * Handles client requests that load, unload and choose translation engines, change the languages,
 * translate a text and read or set the LLM service's settings. Slow work goes to a worker, and
 * what must run with the engine goes to the registry's engine pool; the reply is then sent from
 * the coroutine. Requests that change engines or languages take a snapshot of the registry first
 * and compare it after replying, so that other connections are told only when something differs.
 * Failures are mostly caught and turned into replies.
 */
#include "handlers/translation_control.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <stdexcept>
#include <tuple>

#include "core/replies.hpp"
#include "handlers/state_changes.hpp"
#include "translators/litellm_config.hpp"

namespace pw {

namespace {

// Serves both the engine actions and the plain status query. `backend` is JSON rather than a
// string so that the client's value can be echoed as it came.
Json status_message(bool success, const char* action, const Json& backend,
                    const RegistryStatus& status) {
  Json reply = message_of("translator_status");
  reply["success"] = success;
  reply["action"] = action;
  reply["backend"] = backend;
  reply["active_backend"] = status.active_backend;
  reply["loaded_backends"] = status.loaded_backends;
  reply["source_lang"] = status.source_lang;
  reply["target_lang"] = status.target_lang;
  reply["apertium_pairs"] = status.apertium_pairs;
  return reply;
}

}  // namespace

Awaitable<void> TranslationControlDispatcher::load_translator(const ConnectionPtr& connection,
                                                              TranslatorRequest request) {
  co_await backend_action("load_translator", connection, std::move(request));
}

Awaitable<void> TranslationControlDispatcher::unload_translator(const ConnectionPtr& connection,
                                                                TranslatorRequest request) {
  co_await backend_action("unload_translator", connection, std::move(request));
}

Awaitable<void> TranslationControlDispatcher::set_translator(const ConnectionPtr& connection,
                                                             TranslatorRequest request) {
  co_await backend_action("set_translator", connection, std::move(request));
}

Awaitable<void> TranslationControlDispatcher::translate(const ConnectionPtr& connection,
                                                        TranslateRequest request) {
  // The id may be any JSON value and is returned unchanged. Only the log needs text: a string is
  // used directly, as dump() would add quotes, and a number such as 7 is shown as 7.
  const Json& request_id = request.request_id;
  const std::string shown_id =
      request_id.is_string() ? request_id.get<std::string>() : request_id.dump();
  Json reply = Json::object();
  try {
    // A refused request is thrown so that it takes the same path as an engine failure and the
    // client gets a translation_error with its request id.
    if (!request.refusal.empty()) throw CodedError(ErrorCode::bad_request, request.refusal);
    // Empty languages: the registry's current ones.
    // By value: a cancelled await leaves the work running.
    auto work = [this, text = request.text, source = request.source_lang,
                 target = request.target_lang] {
      return registry_.translate_text(text, source, target);
    };
    std::string translated = co_await on_worker(work, registry_.engine_pool());
    reply["type"] = "translation_result";
    reply["translated_text"] = std::move(translated);
    reply["original_text"] = request.text;
    reply["request_id"] = request_id;
    spdlog::info("Translated for {} (request_id={})", connection->peer(), shown_id);
  } catch (const std::exception& e) {
    spdlog::warn("Translation failed for {} (request_id={}): {}", connection->peer(), shown_id,
                 e.what());
    // Assigned as a new object, so no member of a half-built result stays in the error reply. The
    // send waits until after the handler, where co_await is allowed again.
    reply = message_of("translation_error");
    set_error(reply, e, ErrorCode::engine_failed);
    reply["request_id"] = request_id;
  }
  co_await connection->send(reply);
}

Awaitable<void> TranslationControlDispatcher::change_language(const ConnectionPtr& connection,
                                                              ChangeLanguageRequest request) {
  if (!request.refusal.empty()) {
    co_await connection->send(error_message(request.refusal, ErrorCode::bad_request));
    co_return;
  }
  // These refer to the request, but the lambda below captures them by copy and so gets its own
  // strings, which remain valid if the await is cancelled first.
  const std::string& source = request.source_lang;
  const std::string& target = request.target_lang;
  // Taken before the work starts; announce_if_changed compares it with the state afterwards.
  const RegistryStatus before = registry_.get_status();
  // Never waits for a running translation: it keeps its pair, the next one
  // takes the new pair. Off the loop, as an idle engine hears of it at once.
  auto work = [this, source, target] {
    // The languages returned by the registry, not the requested ones, go into the reply and the
    // log. The source is changed first, then the target, in one worker call.
    std::string new_source = registry_.change_source_language(source);
    std::string new_target = registry_.change_target_language(target);
    return std::make_pair(new_source, new_target);
  };
  auto [new_source, new_target] = co_await on_worker(work);
  Json reply = message_of("language_changed");
  reply["source_lang"] = new_source;
  reply["target_lang"] = new_target;
  spdlog::info("Language changed to source={}, target={} for {}", new_source, new_target,
               connection->peer());
  co_await connection->send(reply);
  // The requester gets its own reply before the others are told.
  announce_if_changed(connection, before);
}

// The shared body of the three engine requests, chosen by `type`: anything other than load or
// unload activates the backend. An exception gives a translator_error, while a registry that
// merely returns false gives a normal status reply with `success` false.
Awaitable<void> TranslationControlDispatcher::backend_action(const std::string& type,
                                                             const ConnectionPtr& connection,
                                                             TranslatorRequest request) {
  const bool unloading = type == "unload_translator";
  const Json& backend = request.backend;
  const char* action = type == "load_translator" ? "loaded" : unloading ? "unloaded" : "activated";
  const RegistryStatus before = registry_.get_status();
  Json reply;
  try {
    if (!request.refusal.empty()) throw CodedError(ErrorCode::bad_request, request.refusal);
    // Inside the try block because get() throws when the client's value is not a string; the
    // client then gets a translator_error that echoes that value.
    const std::string name = backend.get<std::string>();
    bool success = false;
    // Filled only by a load. Unloading and activating leave it empty, so their failures show just
    // `success` false without an error text.
    std::string failure;
    if (type == "load_translator") {
      // Loading is engine work (a model read, say): the engine thread runs it.
      auto work = [this, name] {
        std::string why;
        const bool loaded = registry_.load(name, &why);
        return std::make_pair(loaded, why);
      };
      std::tie(success, failure) = co_await on_worker(work, registry_.engine_pool());
    } else if (unloading) {
      // Releasing a backend may free a model: off the loop, but never waiting for a translation.
      auto work = [this, name] { return registry_.unload(name); };
      success = co_await on_worker(work);
    } else {
      // Called directly on the loop, unlike loading and unloading, which go to a worker.
      success = registry_.set_active(name);
    }
    // The status is read again after the action, so the reply lists the engines as they are now
    // and not as in `before`.
    reply = status_message(success, action, backend, registry_.get_status());
    // A refused load says why, after the members of every status reply.
    // The offline engine's load fails on its model file; the others' on their service.
    if (!success && !failure.empty())
      set_error(reply, failure,
                name == "offline" ? ErrorCode::model_missing : ErrorCode::engine_failed);
  } catch (const std::exception& e) {
    reply = message_of("translator_error");
    set_error(reply, e, ErrorCode::engine_failed);
    reply["backend"] = backend;
  }
  co_await connection->send(reply);
  // Called after failures as well: the comparison of states decides whether others hear of it, not
  // the success of the action.
  announce_if_changed(connection, before);
}

// Sends nothing when the states are equal. A change made by another request between the two
// snapshots also counts as a difference; the message carries the whole current state, so it stays
// accurate in that case too.
void TranslationControlDispatcher::announce_if_changed(const ConnectionPtr& requester,
                                                       const RegistryStatus& before) {
  const RegistryStatus after = registry_.get_status();
  if (after == before) return;
  // Without a status callback the manga part is an empty object, so the member is still present.
  Json manga = manga_status_ ? manga_status_(requester) : Json::object();
  tell_others(requester, state_changed_message(after, std::move(manga)));
}

Awaitable<void> TranslationControlDispatcher::get_litellm_config(const ConnectionPtr& connection) {
  // The key comes from the keyring: off the loop. It never leaves this function.
  auto work = [this] {
    const LiteLLMSettings settings = registry_.litellm_config();
    Json reply = message_of("litellm_config");
    reply["model"] = settings.model;
    reply["api_base"] = settings.api_base;
    // Tells the client whether a key is stored without sending the key itself.
    reply["has_api_key"] = !settings.api_key.empty();
    const ContextSettings context = registry_.context_settings();
    reply[kContextModeMember] = context.mode;
    reply[kContextPagesMember] = context.pages;
    reply[kContextTokensMember] = context.tokens;
    reply[kChunkSegmentsMember] = context.chunk_segments;
    return reply;
  };
  Json reply;
  try {
    // Reading the settings may throw on the worker; the exception arrives here through the await
    // and becomes an ordinary error reply.
    reply = co_await on_worker(work);
  } catch (const std::exception& e) {
    reply = error_message(std::string("Could not read the LLM service settings: ") + e.what(),
                          ErrorCode::internal);
  }
  co_await connection->send(reply);
}

// A query has no backend of its own to name, so the active one fills that member as well, and
// `success` is fixed to true.
Awaitable<void> TranslationControlDispatcher::get_translator_status(
    const ConnectionPtr& connection) {
  const RegistryStatus status = registry_.get_status();
  Json reply = status_message(true, "status", status.active_backend, status);
  co_await connection->send(reply);
}

Awaitable<void> TranslationControlDispatcher::configure_litellm(const ConnectionPtr& connection,
                                                                ConfigureLitellmRequest request) {
  const Json& model = request.model;
  LiteLLMSettings& settings = request.settings;
  // Success and failure share this message type, so the client tells them apart by `success`.
  Json reply = message_of("litellm_configured");
  try {
    if (!request.refusal.empty()) throw CodedError(ErrorCode::bad_request, request.refusal);
    // Starts from the context settings now in force and lets the request's values be applied on
    // top, so the registry receives a complete set.
    settings.context = registry_.context_settings();
    request.context.apply(settings.context);
    // The lambda copies the settings, so it must be created after the context was merged in; a
    // later change to `settings` would not reach the registry.
    auto work = [this, settings] { registry_.set_litellm_config(settings); };
    co_await on_worker(work);
    reply["success"] = true;
    reply["model"] = model;
    spdlog::info("LiteLLM configured for {}: model={}", connection->peer(), settings.model);
  } catch (const std::exception& e) {
    reply["success"] = false;
    reply["model"] = model;
    set_error(reply, e, ErrorCode::internal);
    spdlog::warn("LiteLLM configuration failed for {}: {}", connection->peer(), e.what());
  }
  co_await connection->send(reply);
}

}  // namespace pw
