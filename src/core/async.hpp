#pragma once

// Coroutine helpers for the event loop.
//
// Everything here except on_worker's worker side is meant for one
// single-threaded event loop: Task, AsyncEvent, AsyncSemaphore and AsyncMutex
// must only be touched from the loop's thread.

#include <boost/asio.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace pw {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <class T = void>
using Awaitable = asio::awaitable<T>;

// The threads that take blocking work off an event loop, owned by the loop's
// context: made with the loop's first blocking work, stopped and joined when
// the loop is destroyed (or earlier by stop_worker_pool), so anything
// declared before the loop outlives every worker.
class WorkerPoolService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit WorkerPoolService(asio::execution_context& context);
  asio::thread_pool& threads() { return pool_; }
  // Waits for running work to end and destroys the work still queued. Called
  // once the loop has stopped and before the objects that work refers to are
  // destroyed.
  void stop_and_join();

 private:
  // Queued work holds the awaiting coroutines, whose frames hold timers and
  // work counts of the loop: it must be destroyed while the loop's services
  // exist, not whenever this service happens to be destroyed among them.
  class Threads : public asio::thread_pool {
   public:
    using asio::thread_pool::thread_pool;
    void destroy_queued_work() { shutdown(); }
  };
  void shutdown() override { stop_and_join(); }
  Threads pool_;
};

// The worker pool of the loop that `loop` runs on.
asio::thread_pool& worker_pool(const Executor& loop);
// Stops the loop's worker pool (see WorkerPoolService::stop_and_join).
void stop_worker_pool(asio::io_context& loop);

// True for the exception a cancelled await throws.
bool is_cancellation(const std::exception_ptr& error);

// Marks the constructing thread as one that runs an event loop, until the mark
// is destroyed. Code that must never run on a loop (taking a lock that is held
// across engine, network or model work) checks with check_off_event_loop().
class EventLoopThreadMark {
 public:
  EventLoopThreadMark();
  ~EventLoopThreadMark();
  EventLoopThreadMark(const EventLoopThreadMark&) = delete;
  EventLoopThreadMark& operator=(const EventLoopThreadMark&) = delete;

 private:
  bool previous_;
};
bool on_event_loop_thread();
// Whether check_off_event_loop() is compiled in (the PW_CHECK_LOOP_LOCKS build option).
bool event_loop_checks_enabled();
// With the checks compiled in: logs and aborts the process when called on a
// thread marked as an event loop's. `what` names the offending lock or call.
void check_off_event_loop(const char* what);

// A one-shot flag that coroutines can wait for.
class AsyncEvent {
 public:
  explicit AsyncEvent(Executor executor);
  AsyncEvent(const AsyncEvent&) = delete;
  AsyncEvent& operator=(const AsyncEvent&) = delete;

  void set();
  bool is_set() const { return set_; }
  Awaitable<void> wait();

 private:
  asio::steady_timer timer_;
  bool set_ = false;
};

// A coroutine started with spawn: it can be cancelled (the cancellation takes
// effect at its next await) and awaited.
class Task {
 public:
  Task() = default;
  bool valid() const { return state_ != nullptr; }
  bool done() const { return !state_ || state_->finished.is_set(); }
  void cancel() const;
  // Waits until the task has ended, however it ended.
  Awaitable<void> join() const;

 private:
  struct State {
    explicit State(Executor executor) : finished(std::move(executor)) {}
    asio::cancellation_signal signal;
    AsyncEvent finished;
  };
  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
  template <class F>
  friend Task spawn(Executor executor, F function);
  static void finish(const std::shared_ptr<State>& state, std::exception_ptr error);

  std::shared_ptr<State> state_;
};

// Starts `function()` (a callable returning Awaitable<void>) as a task on
// `executor`. An exception that ends the task, other than a cancellation, is logged.
template <class F>
Task spawn(Executor executor, F function) {
  auto state = std::make_shared<Task::State>(executor);
  asio::co_spawn(
      executor, std::move(function),
      asio::bind_cancellation_slot(
          state->signal.slot(), [state](std::exception_ptr error) { Task::finish(state, error); }));
  return Task(std::move(state));
}

namespace detail {

template <class R>
using WorkerValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

// One hand-over to the worker pool. The completion (a result, a failure or a
// cancellation) is delivered once, on the loop; whichever comes second is dropped.
template <class Value, class Handler>
struct WorkerCall {
  WorkerCall(Handler h, Executor loop)
      : handler(std::move(h)),
        tracked_loop(asio::prefer(std::move(loop), asio::execution::outstanding_work.tracked)) {}

  void complete(std::exception_ptr error, std::optional<Value> value) {
    if (!handler) return;
    auto slot = asio::get_associated_cancellation_slot(*handler);
    if (slot.is_connected()) slot.clear();
    Handler h = std::move(*handler);
    handler.reset();
    std::move(h)(error, std::move(value));
  }

  std::optional<Handler> handler;
  Executor tracked_loop;  // keeps the loop running while the worker is busy
};

}  // namespace detail

namespace detail {

// `to_end`: the await ignores a cancellation of the awaiting task, which then
// takes effect at the task's next await.
// `pool` null: the loop's own worker pool.
template <class F>
Awaitable<std::invoke_result_t<F&>> run_on_worker(F function, asio::thread_pool* chosen,
                                                  bool to_end) {
  using R = std::invoke_result_t<F&>;
  using Value = WorkerValue<R>;
  Executor loop = co_await asio::this_coro::executor;
  asio::thread_pool& pool = chosen ? *chosen : worker_pool(loop);

  auto initiation = [&pool, loop, to_end](auto handler, F fn) {
    using Call = WorkerCall<Value, decltype(handler)>;
    auto call = std::make_shared<Call>(std::move(handler), loop);
    auto slot = asio::get_associated_cancellation_slot(*call->handler);
    // Without a handler in the slot a cancellation leaves the await running;
    // the task sees it at its next await.
    // The slot belongs to the awaiting coroutine, whose frame holds the call's
    // handler: a strong reference there would be a cycle, leaking the frame
    // whenever the queued work is destroyed without running.
    if (slot.is_connected() && !to_end) {
      slot.assign([weak_call = std::weak_ptr<Call>(call)](asio::cancellation_type) {
        auto call = weak_call.lock();
        if (!call) return;
        asio::post(call->tracked_loop, [call] {
          call->complete(
              std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)),
              std::nullopt);
        });
      });
    }
    asio::post(pool, [call, fn = std::optional<F>(std::move(fn))]() mutable {
      std::exception_ptr error;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<R>) {
          (*fn)();
          value.emplace();
        } else {
          value.emplace((*fn)());
        }
      } catch (...) {
        error = std::current_exception();
      }
      // Whatever the callable holds is released before the caller resumes.
      fn.reset();
      Executor loop_executor = call->tracked_loop;
      asio::post(loop_executor,
                 [call = std::move(call), error, value = std::move(value)]() mutable {
                   call->complete(error, std::move(value));
                 });
    });
  };

  std::optional<Value> result =
      co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                    void(std::exception_ptr, std::optional<Value>)>(
          std::move(initiation), asio::use_awaitable, std::move(function));
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace detail

// Runs `function` on the worker pool and resumes on the loop with its result
// or its exception. When the awaiting task is cancelled, the await ends at once
// with a cancellation; the worker runs to its end and its result is dropped.
//
// GCC 12 destroys a lambda or aggregate temporary twice when it is created in
// the same full expression as a co_await (`co_await on_worker([p] { ... })`
// frees `p` twice). A callable that owns something must therefore be a named
// variable; it is copied. Callables with nothing to destroy (`[&]`, `[n]`) may
// be written in place. The same rule holds for any aggregate or lambda argument
// in a co_await expression.
// `pool`: another pool than the loop's (an engine's own thread, say).
template <class F>
Awaitable<std::invoke_result_t<std::decay_t<F>&>> on_worker(F&& function,
                                                            asio::thread_pool* pool = nullptr) {
  using Callable = std::decay_t<F>;
  static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<Callable>,
                "name a callable that owns resources before co_await on_worker(callable)");
  return detail::run_on_worker(Callable(std::forward<F>(function)), pool, false);
}
template <class F>
Awaitable<std::invoke_result_t<std::decay_t<F>&>> on_worker(F&& function, asio::thread_pool& pool) {
  return on_worker(std::forward<F>(function), &pool);
}

// Like on_worker, but the await lasts until `function` has returned, even when
// the awaiting task is cancelled meanwhile (the cancellation then takes effect
// at its next await). For work that must not outlive its caller's state, such
// as writing a file from buffers the caller owns: `function` may capture by
// reference.
template <class F>
Awaitable<std::invoke_result_t<std::decay_t<F>&>> on_worker_to_end(F&& function) {
  using Callable = std::decay_t<F>;
  static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<Callable>,
                "name a callable that owns resources before co_await on_worker_to_end(callable)");
  return detail::run_on_worker(Callable(std::forward<F>(function)), nullptr, true);
}

// A counting semaphore for coroutines; waiters are served first come, first served.
class AsyncSemaphore {
 public:
  AsyncSemaphore(Executor executor, std::size_t count);
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Takes one unit, waiting while none is free. A cancelled wait takes nothing.
  Awaitable<void> acquire();
  bool try_acquire();
  void release();
  std::size_t available() const { return count_; }

 private:
  struct Waiter {
    std::function<void(boost::system::error_code)> resume;
    asio::cancellation_slot slot;
  };
  void cancel_waiter(const std::shared_ptr<Waiter>& waiter);

  Executor executor_;
  std::size_t count_;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

// A mutex for coroutines, held across awaits.
class AsyncMutex {
 public:
  explicit AsyncMutex(Executor executor) : semaphore_(std::move(executor), 1) {}

  class Lock {
   public:
    Lock() = default;
    explicit Lock(AsyncMutex* mutex) : mutex_(mutex) {}
    Lock(Lock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Lock& operator=(Lock&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Lock() { unlock(); }
    void unlock() {
      if (mutex_) std::exchange(mutex_, nullptr)->semaphore_.release();
    }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  Awaitable<Lock> lock();
  bool is_locked() const { return semaphore_.available() == 0; }

 private:
  AsyncSemaphore semaphore_;
};

}  // namespace pw
