#pragma once

#include <functional>
#include <future>
#include <string>

namespace pw {

// Threads of the pool that every OpenRouter processor shares.
inline constexpr int REQUEST_POOL_THREADS = 8;

// Runs `task` on the shared request pool, creating the pool on first use.
// When the pool is shut down before the task starts, the task is destroyed
// without running and the future reports std::future_errc::broken_promise.
// Anything the task uses must be owned by the task (or outlive it).
std::future<std::string> submit_to_request_pool(std::function<std::string()> task);

// Stops the shared request pool: queued tasks are dropped, running ones finish
// on their own (not awaited), and the next submit starts a fresh pool. Does
// nothing when there is no pool.
void shutdown_executor();

}  // namespace pw
