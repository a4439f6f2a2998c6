#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pw {

// What a remembered translation is found by.
struct MemoryKey {
  std::string engine;  // backend name, then what tells its instances apart ("litellm|model|base")
  std::string source_lang;
  std::string target_lang;
  std::string glossary;  // version of the glossary terms applied; empty for none
  std::string text;      // the exact source text
};

struct MemoryStats {
  bool enabled = true;
  std::int64_t entries = 0;
  std::int64_t hits = 0;    // of this run
  std::int64_t misses = 0;  // of this run
  std::int64_t file_size = 0;
};

// Translations already paid for, in an SQLite database (WAL, prepared
// statements). Thread-safe: each call borrows one of a small pool of
// connections. Calls block on disk work: never on the event loop. A database
// that cannot be opened, is damaged or stays locked never fails a caller:
// the first such error is logged, a lookup then misses and a store is dropped.
class TranslationMemory {
 public:
  // `settings_file` keeps the switch ({"enabled": bool}, on when missing).
  TranslationMemory(std::filesystem::path database, std::filesystem::path settings_file,
                    std::chrono::milliseconds busy_timeout = std::chrono::milliseconds(1000));
  ~TranslationMemory();
  TranslationMemory(const TranslationMemory&) = delete;
  TranslationMemory& operator=(const TranslationMemory&) = delete;

  bool enabled() const { return enabled_.load(); }
  // Applies at once and is written to the settings file (throws when it cannot be).
  void set_enabled(bool enabled);

  // The remembered translation; nullopt on a miss or when switched off.
  std::optional<std::string> lookup(const MemoryKey& key);
  // Remembers a successful translation (replacing an older one); nothing when switched off.
  void store(const MemoryKey& key, const std::string& translation);
  MemoryStats stats();
  // Removes every entry, or those of one engine: a backend name ("google")
  // or a full engine identity. Returns how many went.
  std::int64_t clear(const std::string& engine = "");

  const std::filesystem::path& database() const { return database_; }

 private:
  class Connection;
  class Lease;

  // A connection for this call; throws when the database cannot be opened.
  Lease borrow();
  // Logs the first failure; a damaged file stops further attempts.
  void failed(const std::exception& error);

  std::filesystem::path database_;
  std::filesystem::path settings_file_;
  std::chrono::milliseconds busy_timeout_;
  std::atomic<bool> enabled_{true};
  std::atomic<bool> broken_{false};
  std::atomic<bool> reported_{false};
  std::atomic<std::int64_t> hits_{0};
  std::atomic<std::int64_t> misses_{0};

  std::mutex pool_lock_;  // guards idle_ and schema_ready_ only
  std::vector<std::unique_ptr<Connection>> idle_;
  bool schema_ready_ = false;
};

// translators/translation_memory.sqlite3 and translators/translation_memory.json
// under the base directory.
std::filesystem::path translation_memory_path(const std::filesystem::path& base_dir);
std::filesystem::path translation_memory_settings_path(const std::filesystem::path& base_dir);

}  // namespace pw
