/*
 * Moves blocking work off an event loop and lets the loop's coroutines wait for one another.
 * AsyncEvent parks its waiters on a timer that set() cancels; a Task ends by setting such an
 * event, which join() awaits; AsyncMutex is a semaphore with one unit. None of these hold locks,
 * so they depend on the single loop thread.
 */
#include "core/async.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace pw {

namespace {

std::size_t default_worker_count() {
  // hardware_concurrency() may return 0, which counts as 1 here: 0 gives 5 threads, 8 gives 12,
  // and 28 or more stay at 32.
  return std::min(32u, std::max(1u, std::thread::hardware_concurrency()) + 4);
}

}  // namespace

asio::execution_context::id WorkerPoolService::id;

WorkerPoolService::WorkerPoolService(asio::execution_context& context)
    : asio::execution_context::service(context), pool_(default_worker_count()) {}

void WorkerPoolService::stop_and_join() {
  // stop() keeps queued work from starting and join() waits for what is running; only then is the
  // queue destroyed, with no worker left to touch it.
  pool_.stop();
  pool_.join();
  pool_.destroy_queued_work();
}

asio::thread_pool& worker_pool(const Executor& loop) {
  return asio::use_service<WorkerPoolService>(asio::query(loop, asio::execution::context))
      .threads();
}

void stop_worker_pool(asio::io_context& loop) {
  // use_service() would create a missing pool, so a loop that never had blocking work is left
  // alone.
  if (asio::has_service<WorkerPoolService>(loop))
    asio::use_service<WorkerPoolService>(loop).stop_and_join();
}

namespace {
thread_local bool running_event_loop = false;
}  // namespace

// Remembering the earlier value lets marks nest: when an inner one ends, the thread stays marked
// for the outer one.
EventLoopThreadMark::EventLoopThreadMark() : previous_(running_event_loop) {
  running_event_loop = true;
}

EventLoopThreadMark::~EventLoopThreadMark() {
  running_event_loop = previous_;
}

bool on_event_loop_thread() {
  return running_event_loop;
}

bool event_loop_checks_enabled() {
#ifdef PW_CHECK_LOOP_LOCKS
  return true;
#else
  return false;
#endif
}

void check_off_event_loop(const char* what) {
  if (!event_loop_checks_enabled() || !running_event_loop) return;
  spdlog::critical("{} was taken on the event loop thread: this blocks every client", what);
  std::abort();
}

bool is_cancellation(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// By value as declared: an executor handle is cheap to copy.
AsyncEvent::AsyncEvent(Executor executor)  // NOLINT(performance-unnecessary-value-param)
    : timer_(executor) {
  timer_.expires_at(asio::steady_timer::time_point::max());
}

void AsyncEvent::set() {
  set_ = true;
  timer_.cancel();
}

Awaitable<void> AsyncEvent::wait() {
  while (!set_) {
    // The timer never expires by itself; set() cancels the wait. A cancellation
    // of the waiting task surfaces at the await below.
    auto [ec] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec && !set_) {
      // The wait ended without set(). It counts as a cancellation only if the coroutine's own
      // state says so; otherwise the loop waits again.
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
}

void Task::cancel() const {
  if (state_ && !state_->finished.is_set()) state_->signal.emit(asio::cancellation_type::terminal);
}

Awaitable<void> Task::join() const {
  if (state_) co_await state_->finished.wait();
}

// By value as declared: an exception_ptr is a reference count.
void Task::finish(const std::shared_ptr<State>& state,
                  std::exception_ptr error) {  // NOLINT(performance-unnecessary-value-param)
  // Set before the error is looked at, so join() returns after a failure too; the error is logged
  // and not passed to the joiner.
  state->finished.set();
  if (!error || is_cancellation(error)) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    spdlog::error("Task failed: {}", e.what());
  } catch (...) {
    spdlog::error("Task failed with an unknown error");
  }
}

AsyncSemaphore::AsyncSemaphore(Executor executor, std::size_t count)
    : executor_(std::move(executor)), count_(count) {}

bool AsyncSemaphore::try_acquire() {
  if (count_ == 0) return false;
  --count_;
  return true;
}

Awaitable<void> AsyncSemaphore::acquire() {
  if (try_acquire()) co_return;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
      [this](auto handler) {
        auto waiter = std::make_shared<Waiter>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        // Awaitable handlers are move-only; std::function needs a copyable target.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        waiter->resume = [shared](boost::system::error_code ec) { std::move (*shared)(ec); };
        waiters_.push_back(waiter);
        if (slot.is_connected()) {
          waiter->slot = slot;
          // The waiter owns the coroutine's handler, so the slot keeps only a weak reference to
          // avoid a cycle.
          slot.assign([this, weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
            if (auto w = weak.lock()) cancel_waiter(w);
          });
        }
      },
      asio::use_awaitable);
}

void AsyncSemaphore::cancel_waiter(const std::shared_ptr<Waiter>& waiter) {
  auto pos = std::find(waiters_.begin(), waiters_.end(), waiter);
  // release() has already taken this waiter off the list and will resume it; its handler may be
  // called only once.
  if (pos == waiters_.end()) return;
  waiters_.erase(pos);
  asio::post(executor_, [waiter] { waiter->resume(asio::error::operation_aborted); });
}

void AsyncSemaphore::release() {
  if (waiters_.empty()) {
    ++count_;
    return;
  }
  // The unit passes straight to the oldest waiter and count_ stays 0, so a try_acquire() made
  // before that waiter resumes cannot take it.
  auto waiter = waiters_.front();
  waiters_.pop_front();
  if (waiter->slot.is_connected()) waiter->slot.clear();
  asio::post(executor_, [waiter] { waiter->resume(boost::system::error_code()); });
}

Awaitable<AsyncMutex::Lock> AsyncMutex::lock() {
  co_await semaphore_.acquire();
  // The returned Lock gives the unit back when destroyed, so it must not outlive the mutex.
  co_return Lock(this);
}

}  // namespace pw
