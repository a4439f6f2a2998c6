/*
 * Runs posted tasks on threads that sleep on a condition variable until the queue has work or the
 * pool is stopping.
 */
#include "typeset/worker_pool.hpp"

namespace pw::typeset {

WorkerPool::WorkerPool(int workers) {
  for (int i = 0; i < std::max(1, workers); ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // An empty queue here means the pool is stopping; while tasks remain, workers keep taking
      // them even after stopping_ is set.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    ++started_;
    task();
  }
}

std::shared_ptr<WorkerPool> typesetting_pool(int workers) {
  static std::mutex mutex;
  static std::weak_ptr<WorkerPool> current;
  std::lock_guard lock(mutex);
  // The weak pointer does not keep the pool alive, so once its last holder has gone a new one is
  // made.
  std::shared_ptr<WorkerPool> pool = current.lock();
  if (!pool) {
    pool = std::make_shared<WorkerPool>(workers);
    current = pool;
  }
  return pool;
}

}  // namespace pw::typeset
