#include "openrouter/request_pool.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace pw {

namespace {

// Owned jointly by the pool handle and its threads, so a thread still running
// a task after shut-down never touches freed memory.
struct PoolState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
};

void work(const std::shared_ptr<PoolState> state) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mutex);
      state->ready.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->stopping) return;
      task = std::move(state->queue.front());
      state->queue.pop_front();
    }
    task();
  }
}

struct CurrentPool {
  std::mutex mutex;
  std::shared_ptr<PoolState> state;
};

// Never destroyed: detached workers may still run while the process exits.
CurrentPool& current_pool() {
  static auto* pool = new CurrentPool;
  return *pool;
}

}  // namespace

std::future<std::string> submit_to_request_pool(std::function<std::string()> task) {
  auto packaged = std::make_shared<std::packaged_task<std::string()>>(std::move(task));
  std::future<std::string> result = packaged->get_future();
  CurrentPool& pool = current_pool();
  std::lock_guard lock(pool.mutex);
  if (!pool.state) {
    auto state = std::make_shared<PoolState>();
    for (int i = 0; i < REQUEST_POOL_THREADS; ++i) std::thread(work, state).detach();
    pool.state = std::move(state);
  }
  {
    std::lock_guard state_lock(pool.state->mutex);
    pool.state->queue.emplace_back([packaged] { (*packaged)(); });
  }
  pool.state->ready.notify_one();
  return result;
}

void shutdown_executor() {
  std::deque<std::function<void()>> dropped;
  {
    CurrentPool& pool = current_pool();
    std::lock_guard lock(pool.mutex);
    if (!pool.state) return;
    {
      std::lock_guard state_lock(pool.state->mutex);
      pool.state->stopping = true;
      dropped.swap(pool.state->queue);
    }
    pool.state->ready.notify_all();
    pool.state.reset();
  }
  // Destroying the dropped tasks breaks their promises; done outside the locks.
}

}  // namespace pw
