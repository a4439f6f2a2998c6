#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pw::typeset {

// A fixed set of threads taking tasks first in, first out.
class WorkerPool {
 public:
  explicit WorkerPool(int workers);
  ~WorkerPool();  // lets queued tasks run out, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);
  int workers() const { return static_cast<int>(threads_.size()); }
  // Tasks taken by a worker so far.
  std::size_t tasks_started() const { return started_.load(); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::atomic<std::size_t> started_{0};
  std::vector<std::thread> threads_;
};

// The typesetting pool, shared by whoever holds it: made with `workers`
// threads when nobody holds one (later calls get the same pool whatever they
// pass), and joined when the last holder lets it go. The loaded page pipeline
// holds it for its whole life, so pages reuse its threads; a caller without a
// pipeline (a test, a tool) gets one for as long as it holds it.
std::shared_ptr<WorkerPool> typesetting_pool(int workers);

// Runs task(0) ... task(n - 1) on the pool and gives their results in input
// order. When tasks fail, the failure of the first in input order is thrown,
// after the tasks not yet started are skipped and the running ones have
// ended (their results are dropped), so `task` may refer to the caller's data.
template <class Result>
std::vector<Result> run_in_order(WorkerPool& pool, std::size_t n,
                                 const std::function<Result(std::size_t)>& task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::future<Result>> futures;
  futures.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto job = std::make_shared<std::packaged_task<Result()>>([&task, cancelled, i]() -> Result {
      if (cancelled->load()) throw std::runtime_error("cancelled");
      return task(i);
    });
    futures.push_back(job->get_future());
    pool.post([job] { (*job)(); });
  }
  std::vector<Result> results;
  results.reserve(n);
  std::exception_ptr failure;
  for (auto& future : futures) {
    try {
      Result result = future.get();
      if (!failure) results.push_back(std::move(result));
    } catch (...) {
      if (!failure) failure = std::current_exception();
      cancelled->store(true);
    }
  }
  if (failure) std::rethrow_exception(failure);
  return results;
}

}  // namespace pw::typeset
