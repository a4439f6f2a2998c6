#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "openrouter/openrouter_client.hpp"
#include "openrouter/request_pool.hpp"

namespace pw {

// What the OpenRouter services share: a client built from a settings map, and
// lists of items processed in parallel on the shared request pool, where a
// failed item becomes an "ERROR: " text instead of failing the list.
//
// Settings read: openrouter_api_key, openrouter_model, openrouter_provider,
// max_workers (kept; the pool size is fixed), and openrouter_base_url, the
// service's scheme and host, which defaults to the public service (tests
// point it at a local server).
class OpenRouterProcessor {
 public:
  // `pool`: the request pool shared with other processors; without one the
  // processor keeps a pool of its own.
  OpenRouterProcessor(Json settings, std::string title = "Pagewright", SleepFunction sleep = {},
                      RequestPool* pool = nullptr);
  virtual ~OpenRouterProcessor();
  OpenRouterProcessor(const OpenRouterProcessor&) = delete;
  OpenRouterProcessor& operator=(const OpenRouterProcessor&) = delete;

  // True when the client holds an API key.
  bool is_ready() const { return client_->has_api_key(); }
  void close() { client_->close(); }

  const Json& settings() const { return settings_; }
  int max_workers() const { return max_workers_; }
  OpenRouterClient& client() const { return *client_; }

 protected:
  // Runs process_item(0) ... process_item(total - 1) on the shared pool and
  // returns their results in item order. Throws the subclass's error at
  // "process_batch" when there is no key. Waits for every item it started,
  // so process_item may refer to the caller's data.
  std::vector<std::string> run_batch(std::size_t total,
                                     std::function<std::string(std::size_t)> process_item);

  // Throws the subclass's error type.
  [[noreturn]] virtual void raise_error(const std::string& message, const std::string& step,
                                        Json details) const = 0;

  // The key check of the subclasses: the settings value as it is, so the
  // placeholder passes here while the client refuses it.
  bool settings_have_key() const;

  SleepFunction sleep_;

 private:
  Json settings_;
  int max_workers_;
  std::shared_ptr<OpenRouterClient> client_;
  std::unique_ptr<RequestPool> own_pool_;
  RequestPool* pool_;
};

}  // namespace pw
