/*
 * Runs a list of items as separate tasks on a request pool and gathers one text for each, in the
 * order of the items. The constructor reads the settings, builds the client and either borrows the
 * caller's pool or creates one. A batch first queues all its tasks, then blocks on their futures
 * one after another. Errors are turned into texts inside the task, so one bad item leaves the
 * others untouched.
 */
#include "openrouter/openrouter_processor.hpp"

#include <exception>
#include <future>
#include <thread>

#include "page_common/settings.hpp"

namespace pw {

// Members are initialized in the order the class declares them, and this relies on it: sleep_ and
// settings_ must exist before client_ is built from them, and own_pool_ before pool_ points to it.
OpenRouterProcessor::OpenRouterProcessor(Json settings, std::string title, SleepFunction sleep,
                                         RequestPool* pool)
    : sleep_(sleep ? std::move(sleep)
                   : [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }),
      settings_(std::move(settings)),
      max_workers_(json_value<int>(settings_, "max_workers", 5)),
      client_(std::make_shared<OpenRouterClient>(
          json_value<std::string>(settings_, "openrouter_api_key", ""),
          json_value<std::string>(settings_, "openrouter_model", ""), "http://localhost",
          std::move(title), json_value<std::string>(settings_, "openrouter_provider", ""),
          json_value<std::string>(settings_, "openrouter_base_url", OPENROUTER_DEFAULT_BASE_URL),
          sleep_)),
      own_pool_(pool ? nullptr : std::make_unique<RequestPool>()),
      pool_(pool ? pool : own_pool_.get()) {}

OpenRouterProcessor::~OpenRouterProcessor() = default;

bool OpenRouterProcessor::settings_have_key() const {
  return !json_value<std::string>(settings_, "openrouter_api_key", "").empty();
}

std::vector<std::string> OpenRouterProcessor::run_batch(
    std::size_t total, std::function<std::string(std::size_t)> process_item) {
  // Asks the client, not the settings, so the placeholder key is refused here too.
  if (!is_ready()) raise_error("OpenRouter API key is not configured", "process_batch", {});
  if (total == 0) {
    config::log_print("No items provided for processing.");
    return {};
  }
  std::string of_total = "/";
  of_total += std::to_string(total);
  // Positions in messages count from 1: a failure of index 0 reads "ERROR: Error processing item
  // 1: ...".
  const auto failed = [](std::size_t index, const std::string& error) {
    const std::string message = "Error processing item " + std::to_string(index + 1) + ": " + error;
    config::log_print(message);
    return "ERROR: " + message;
  };
  // The tasks share this one callable, and several threads may call it at the same time, so
  // process_item must allow that.
  auto item = std::make_shared<std::function<std::string(std::size_t)>>(std::move(process_item));
  std::vector<std::future<std::string>> futures;
  futures.reserve(total);
  for (std::size_t index = 0; index < total; ++index) {
    futures.push_back(pool_->submit([item, index, of_total, failed]() -> std::string {
      const std::string position = std::to_string(index + 1) + of_total;
      config::log_print("Processing item " + position + "...");
      try {
        std::string result = (*item)(index);
        config::log_print("Item " + position + " processed.");
        return result;
      } catch (const std::exception& e) {
        return failed(index, e.what());
      } catch (...) {
        return failed(index, "unknown error");
      }
    }));
  }
  std::vector<std::string> results;
  results.reserve(total);
  // Waiting in index order puts the results in item order, whichever task ends first.
  for (std::size_t index = 0; index < total; ++index) {
    try {
      // Errors of the item were already caught in the task; a future_error here means the task was
      // dropped before it started.
      results.push_back(futures[index].get());
    } catch (const std::future_error&) {
      results.push_back(failed(index, "the request pool was shut down before it ran"));
    }
  }
  // The count includes failed items, since each of them also has a result.
  config::log_print("Batch processing finished. Processed " + std::to_string(results.size()) +
                    of_total + " items.");
  return results;
}

}  // namespace pw
