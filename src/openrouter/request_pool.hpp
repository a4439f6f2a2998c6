#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pw {

// Threads of a request pool.
inline constexpr int REQUEST_POOL_THREADS = 8;

// The threads on which OpenRouter processors send their single-item requests,
// shared by every processor given the same pool. Threads start with the first
// task. Destroying the pool drops queued tasks and waits for running ones.
class RequestPool {
 public:
  explicit RequestPool(int threads = REQUEST_POOL_THREADS);
  ~RequestPool();
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;

  // Runs `task` on the pool. When the pool is shut down before the task
  // starts, the task is destroyed without running and the future reports
  // std::future_errc::broken_promise. Anything the task uses must be owned by
  // the task (or outlive it).
  std::future<std::string> submit(std::function<std::string()> task);

  // Queued tasks are dropped, running ones finish on their own (not awaited
  // here), and the next submit starts fresh threads. Does nothing when no
  // thread has started.
  void shutdown();

 private:
  struct Generation;

  const int threads_;
  std::mutex mutex_;
  std::shared_ptr<Generation> current_;
  // Generations shut down whose threads may still run a task; joined when
  // the pool is destroyed.
  std::vector<std::shared_ptr<Generation>> retired_;
};

}  // namespace pw
