#include "openrouter/request_pool.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>

namespace pw {

// One set of threads and their queue, owned jointly by the pool and its
// threads, so a thread still running a task after shut-down never touches
// freed memory.
struct RequestPool::Generation {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::vector<std::thread> threads;
  std::atomic<std::size_t> exited{0};

  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) break;
        task = std::move(queue.front());
        queue.pop_front();
      }
      task();
    }
    ++exited;
  }

  bool all_exited() const { return exited.load() == threads.size(); }

  void join() {
    for (std::thread& thread : threads)
      if (thread.joinable()) thread.join();
  }

  // Stops taking tasks and hands back the ones queued.
  std::deque<std::function<void()>> stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      dropped.swap(queue);
    }
    ready.notify_all();
    return dropped;
  }
};

RequestPool::RequestPool(int threads) : threads_(threads) {}

RequestPool::~RequestPool() {
  shutdown();
  for (const auto& generation : retired_) generation->join();
}

std::future<std::string> RequestPool::submit(std::function<std::string()> task) {
  auto packaged = std::make_shared<std::packaged_task<std::string()>>(std::move(task));
  std::future<std::string> result = packaged->get_future();
  std::lock_guard lock(mutex_);
  if (!current_) {
    current_ = std::make_shared<Generation>();
    for (int i = 0; i < threads_; ++i)
      current_->threads.emplace_back([generation = current_.get()] { generation->run(); });
  }
  {
    std::lock_guard queue_lock(current_->mutex);
    current_->queue.emplace_back([packaged] { (*packaged)(); });
  }
  current_->ready.notify_one();
  return result;
}

void RequestPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (!current_) return;
    dropped = current_->stop();
    // Generations whose threads have all ended are joined now, at no wait.
    std::erase_if(retired_, [](const std::shared_ptr<Generation>& generation) {
      if (!generation->all_exited()) return false;
      generation->join();
      return true;
    });
    retired_.push_back(std::move(current_));
  }
  // Destroying the dropped tasks breaks their promises; done outside the locks.
}

}  // namespace pw
