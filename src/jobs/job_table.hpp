#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "core/async.hpp"

namespace pw {

// Running jobs by key (a connection, a client's job id): at most one per key.
// Starting a job under a busy key cancels the one there; a job that ends
// forgets itself only while it is still the one recorded under its key.
// Used on the event loop only.
template <typename Key>
class JobTable {
 public:
  // Cancels the job under `key`, if any; it ends by itself.
  void cancel(const Key& key) {
    if (auto it = jobs_.find(key); it != jobs_.end()) it->second.task.cancel();
  }

  void cancel_and_forget(const Key& key) {
    if (auto it = jobs_.find(key); it != jobs_.end()) {
      it->second.task.cancel();
      jobs_.erase(it);
    }
  }

  // Starts `make(serial)` (returning Awaitable<void>) as a task on `executor`
  // under `key`; the job hands its serial (returned) to `finish` when it ends.
  template <typename Make>
  std::uint64_t start(const Executor& executor, const Key& key, Make make) {
    cancel(key);
    const std::uint64_t serial = next_serial_++;
    Task task = spawn(executor, [make = std::move(make), serial]() { return make(serial); });
    jobs_.insert_or_assign(key, Running{serial, std::move(task)});
    return serial;
  }

  void finish(const Key& key, std::uint64_t serial) {
    if (auto it = jobs_.find(key); it != jobs_.end() && it->second.serial == serial)
      jobs_.erase(it);
  }

 private:
  struct Running {
    std::uint64_t serial;
    Task task;
  };
  std::map<Key, Running> jobs_;
  std::uint64_t next_serial_ = 1;
};

}  // namespace pw
