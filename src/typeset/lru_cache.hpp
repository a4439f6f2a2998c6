#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace pw::typeset {

// A thread-safe map of at most about `capacity` values, the least recently
// used dropped first. Split into shards with a lock each, so threads that
// look up different keys rarely wait for one another. Values are shared
// pointers: a dropped value lives on while a caller holds it.
template <class Key, class Value, class Hash = std::hash<Key>>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity)
      : shard_capacity_(std::max<std::size_t>(1, capacity / SHARDS)) {}
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  std::shared_ptr<const Value> find(const Key& key) {
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mutex);
    auto it = shard.index.find(key);
    if (it == shard.index.end()) return nullptr;
    shard.order.splice(shard.order.begin(), shard.order, it->second);
    return it->second->second;
  }

  // Keeps a value that another thread inserted meanwhile, so a key has one value.
  std::shared_ptr<const Value> insert(const Key& key, std::shared_ptr<const Value> value) {
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mutex);
    if (auto it = shard.index.find(key); it != shard.index.end()) return it->second->second;
    shard.order.emplace_front(key, std::move(value));
    shard.index.emplace(key, shard.order.begin());
    if (shard.order.size() > shard_capacity_) {
      shard.index.erase(shard.order.back().first);
      shard.order.pop_back();
    }
    return shard.order.front().second;
  }

  template <class Make>
  std::shared_ptr<const Value> get_or_make(const Key& key, Make&& make) {
    if (auto found = find(key)) return found;
    return insert(key, std::make_shared<const Value>(make()));
  }

  std::size_t size() {
    std::size_t total = 0;
    for (Shard& shard : shards_) {
      std::lock_guard lock(shard.mutex);
      total += shard.order.size();
    }
    return total;
  }

 private:
  static constexpr std::size_t SHARDS = 8;
  using Entry = std::pair<Key, std::shared_ptr<const Value>>;
  struct Shard {
    std::mutex mutex;
    std::list<Entry> order;  // most recently used first
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index;
  };
  Shard& shard_of(const Key& key) { return shards_[(Hash()(key) >> 7) % SHARDS]; }

  std::size_t shard_capacity_;
  std::array<Shard, SHARDS> shards_;
};

}  // namespace pw::typeset
