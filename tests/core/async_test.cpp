/*
 * Drives coroutines on an io_context that the test thread runs itself in short slices, so a
 * coroutine advances only while a test runs the loop. Blocking calls go to worker threads and
 * their results come back to the loop. The coroutines refer to locals of their test, so each test
 * brings its tasks to an end before those locals go away. Cancellation, joining, locking and
 * shutdown are checked through the order and the state that the coroutines leave behind.
 */
#include "core/async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pw {
namespace {

using namespace std::chrono_literals;

// Coroutines and test bodies share one thread and never overlap, so plain variables suffice
// between them. Only a flag that is read while a worker may still write it has to be atomic.
class AsyncTest : public testing::Test {
 protected:
  // Runs the loop until `task` has ended (or a generous limit passes).
  void run_until_done(const Task& task) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!task.done() && std::chrono::steady_clock::now() < deadline) {
      // An io_context that runs out of work stops, and run_for would then return at once without
      // this restart.
      loop.restart();
      loop.run_for(10ms);
    }
    // A failure here leaves only this helper; the calling test carries on.
    ASSERT_TRUE(task.done());
  }

  asio::io_context loop;
};

TEST_F(AsyncTest, OnWorkerRunsOffTheLoopAndReturnsValueOrException) {
  const auto loop_thread = std::this_thread::get_id();
  std::thread::id worker_thread;
  int value = 0;
  std::string error;
  Task task = spawn(loop.get_executor(), [&]() -> Awaitable<void> {
    value = co_await on_worker([&] {
      worker_thread = std::this_thread::get_id();
      return 42;
    });
    EXPECT_EQ(std::this_thread::get_id(), loop_thread);
    try {
      // The exception is thrown on the worker thread and surfaces at this co_await, where the
      // coroutine can catch it.
      co_await on_worker([]() -> void { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  });
  run_until_done(task);
  EXPECT_EQ(value, 42);
  EXPECT_NE(worker_thread, loop_thread);
  EXPECT_EQ(error, "boom");
}

// Every copy of the callable holds a reference to `shared`. A leaked copy would leave the count
// above 1, and a copy destroyed twice would give up the reference that belongs to the test.
TEST_F(AsyncTest, OnWorkerDestroysTheCallableOnce) {
  auto shared = std::make_shared<int>(7);
  int value = 0;
  Task task = spawn(loop.get_executor(), [&]() -> Awaitable<void> {
    auto read_shared = [shared] { return *shared; };
    value = co_await on_worker(read_shared);
  });
  run_until_done(task);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(shared.use_count(), 1);
}

TEST_F(AsyncTest, CancelTakesEffectAtTheNextAwait) {
  bool reached_end = false;
  bool cancelled = false;
  Task task = spawn(loop.get_executor(), [&]() -> Awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    try {
      co_await timer.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      cancelled = e.code() == asio::error::operation_aborted;
      // Passing the error on ends the coroutine; swallowing it would let control reach the line
      // that sets `reached_end`.
      throw;
    }
    reached_end = true;
  });
  // Lets the coroutine reach its one-hour wait first, so that the cancel meets a suspended await.
  loop.run_for(20ms);
  EXPECT_FALSE(task.done());
  task.cancel();
  run_until_done(task);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(reached_end);
}

TEST_F(AsyncTest, CancelDuringWorkerCallReturnsAtOnceAndDropsTheResult) {
  std::promise<void> release_worker;
  auto released = release_worker.get_future().share();
  std::atomic<bool> worker_finished = false;
  bool resumed_with_result = false;
  Task task = spawn(loop.get_executor(), [&]() -> Awaitable<void> {
    co_await on_worker([&] {
      released.wait();
      worker_finished = true;
      return 1;
    });
    resumed_with_result = true;
  });
  loop.run_for(20ms);
  task.cancel();
  run_until_done(task);  // ends while the worker is still blocked
  EXPECT_FALSE(worker_finished);
  // The worker still refers to locals of this test, so it has to finish before the test returns.
  release_worker.set_value();
  while (!worker_finished) std::this_thread::sleep_for(1ms);
  loop.restart();
  // Gives the late result a chance to arrive, which must not resume the cancelled coroutine.
  loop.run_for(50ms);
  EXPECT_FALSE(resumed_with_result);
}

// Work still queued when the pool stops holds a waiting coroutine, whose frame
// holds a timer of the loop: it must be destroyed while the loop's timer
// service still exists, whichever of the two services was made first (the
// sanitizer build reports a timer destroyed after its service).
TEST(WorkerPoolTest, WorkQueuedWhenThePoolStopsIsDestroyedBeforeTheLoop) {
  auto loop = std::make_unique<asio::io_context>();
  asio::thread_pool& threads = worker_pool(loop->get_executor());
  std::promise<void> release;
  auto released = release.get_future().share();
  // Occupies the worker threads so that the call made below stays in the queue. This works as long
  // as the pool has no more than 40 threads.
  for (int i = 0; i < 40; ++i) asio::post(threads, [released] { released.wait(); });

  auto token = std::make_shared<int>(0);
  std::atomic<bool> ran = false;
  Task task = spawn(loop->get_executor(), [token, &ran]() -> Awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    auto hold_token = [token, &ran] { ran = true; };
    co_await on_worker(hold_token);
  });
  loop->run_for(20ms);
  EXPECT_FALSE(task.done());

  // Stopping before the release keeps the freed threads from picking up the queued call. The
  // release must still come before stop_worker_pool, because the blocked threads cannot end
  // without it.
  threads.stop();
  release.set_value();
  stop_worker_pool(*loop);
  task = Task();
  loop.reset();
  EXPECT_FALSE(ran);
  // The coroutine and its queued callable both held the token, so a count of 1 shows that both are
  // gone.
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(AsyncTest, JoinWaitsForTheTaskToEnd) {
  std::vector<std::string> order;
  Task worker = spawn(loop.get_executor(), [&]() -> Awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 30ms);
    co_await timer.async_wait(asio::use_awaitable);
    order.push_back("worker done");
  });
  Task joiner = spawn(loop.get_executor(), [&]() -> Awaitable<void> {
    co_await worker.join();
    order.push_back("joined");
    co_await worker.join();  // joining an ended task returns at once
  });
  run_until_done(joiner);
  EXPECT_EQ(order, (std::vector<std::string>{"worker done", "joined"}));
}

// The first holder keeps the lock for 30 ms, so after 5 ms the other three are queued in spawn
// order. Cancelling the third while it waits must pass the lock from 2 to 4, not lose it.
TEST_F(AsyncTest, MutexServesWaitersInOrderAndSkipsCancelledOnes) {
  AsyncMutex mutex(loop.get_executor());
  std::vector<int> order;
  auto holder = [&](int id, std::chrono::milliseconds hold) {
    return spawn(loop.get_executor(), [&, id, hold]() -> Awaitable<void> {
      auto lock = co_await mutex.lock();
      order.push_back(id);
      asio::steady_timer timer(co_await asio::this_coro::executor, hold);
      co_await timer.async_wait(asio::use_awaitable);
    });
  };
  Task first = holder(1, 30ms);
  Task second = holder(2, 1ms);
  Task third = holder(3, 1ms);
  Task fourth = holder(4, 1ms);
  loop.run_for(5ms);
  EXPECT_TRUE(mutex.is_locked());
  third.cancel();
  run_until_done(fourth);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST_F(AsyncTest, SemaphoreLetsCountHoldersIn) {
  AsyncSemaphore semaphore(loop.get_executor(), 2);
  int inside = 0;
  int most_inside = 0;
  std::vector<Task> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(spawn(loop.get_executor(), [&]() -> Awaitable<void> {
      co_await semaphore.acquire();
      most_inside = std::max(most_inside, ++inside);
      asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
      co_await timer.async_wait(asio::use_awaitable);
      --inside;
      semaphore.release();
    }));
  }
  for (auto& task : tasks) run_until_done(task);
  // Five tasks compete for two places: a higher peak would mean a broken limit, a lower one
  // needless waiting.
  EXPECT_EQ(most_inside, 2);
  EXPECT_EQ(semaphore.available(), 2u);
}

}  // namespace
}  // namespace pw
