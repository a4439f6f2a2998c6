/*
 * Keeps translations in an SQLite table and finds them again by a digest of the key, confirmed
 * against the full key columns. Each call leases a connection, runs its prepared statements and
 * gives it back; a connection that saw an exception is closed instead. Errors end in one handler,
 * which logs the first and, for lasting ones, stops further use of the database. The pool and the
 * schema flag share one mutex, while the switch, the counters and the broken state are atomics
 * read without it.
 */
#include "translators/translation_memory.hpp"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <stdexcept>

#include "core/files.hpp"
#include "core/json.hpp"
#include "translators/digest.hpp"

namespace fs = std::filesystem;

namespace pw {

namespace {

// Carries the SQLite result code beside the text, so failed() can tell a lasting error from a
// passing one.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(const std::string& what, int code) : std::runtime_error(what), code(code) {}
  int code;
};

// A damaged or foreign file stays so; a busy one may come free again.
bool is_lasting(int code) {
  // Extended codes keep the primary code in the low byte: SQLITE_IOERR_READ is 266, and 266 & 0xff
  // gives 10, SQLITE_IOERR. Without the mask the comparisons below would miss such variants.
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_CANTOPEN ||
         primary == SQLITE_READONLY || primary == SQLITE_PERM || primary == SQLITE_IOERR;
}

// The index on key is not unique, because two different keys may share a digest. Every statement
// is IF NOT EXISTS, so running this on an existing database keeps its rows.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS memory ("
    " id INTEGER PRIMARY KEY,"
    " key INTEGER NOT NULL,"  // digest of the key columns below
    " backend TEXT NOT NULL,"
    " engine TEXT NOT NULL,"
    " source_lang TEXT NOT NULL,"
    " target_lang TEXT NOT NULL,"
    " glossary TEXT NOT NULL,"
    " source_text TEXT NOT NULL,"
    " translation TEXT NOT NULL,"
    " created INTEGER NOT NULL,"  // Unix seconds
    " hits INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS memory_key ON memory(key);";

// The digest narrows the search through the index; the other comparisons rule out a different key
// with the same digest. The numbers ?1 to ?6 must agree with bind_key() and with the insert
// statement.
constexpr const char* MATCH =
    " key = ?1 AND engine = ?2 AND source_lang = ?3 AND target_lang = ?4 AND glossary = ?5"
    " AND source_text = ?6";

// Each part continues the hash of the parts before it, so their order matters. The result is
// stored in the database: a change here would leave existing rows unfindable.
std::int64_t key_digest(const MemoryKey& key) {
  std::uint64_t hash = fnv1a64(key.engine);
  for (const std::string* part : {&key.source_lang, &key.target_lang, &key.glossary, &key.text}) {
    // The zero byte marks where a part ends, so "ab" then "c" hashes other bytes than "a" then
    // "bc". The explicit length 1 is needed, as a view made from "\0" alone would be empty.
    hash = fnv1a64(std::string_view("\0", 1), hash);
    hash = fnv1a64(*part, hash);
  }
  // SQLite integers are signed, so a hash in the upper half is stored as a negative number with
  // the same bits.
  return static_cast<std::int64_t>(hash);
}

// "google|address" gives "google". Without a '|', find() returns npos and the whole string is the
// backend name.
std::string backend_of(const std::string& engine) {
  return engine.substr(0, engine.find('|'));
}

}  // namespace

// One SQLite connection and its prepared statements; used by one thread at a time.
class TranslationMemory::Connection {
 public:
  Connection(const fs::path& path, std::chrono::milliseconds busy_timeout, bool create_schema) {
    // NOMUTEX drops SQLite's own lock on the connection, which relies on a Lease giving it to one
    // call at a time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int opened = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (opened != SQLITE_OK) {
      // A failed open usually still yields a handle, which holds the message and has to be closed;
      // it is null when SQLite could not allocate one.
      const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
      sqlite3_close(db_);
      db_ = nullptr;
      throw SqliteError("cannot open " + path.string() + ": " + reason, opened);
    }
    try {
      set_up(busy_timeout, create_schema);
    } catch (...) {
      release();  // a constructor that throws gets no destructor call
      throw;
    }
  }
  ~Connection() { release(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

 private:
  // Statements are finalized first, since sqlite3_close() refuses to close a connection that still
  // has some.
  void release() {
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
    statements_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
  }
  void set_up(std::chrono::milliseconds busy_timeout, bool create_schema) {
    sqlite3_extended_result_codes(db_, 1);
    // Set before the first statement, so that even the switch to WAL waits for another
    // connection's lock.
    sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout.count()));
    execute("PRAGMA journal_mode=WAL");
    execute("PRAGMA synchronous=NORMAL");  // in WAL mode: durable up to the last checkpoint
    // The tables must exist before the prepares below, which fail on an unknown table.
    if (create_schema) execute(SCHEMA);
    lookup = prepare(std::string("SELECT id, translation FROM memory WHERE") + MATCH + " LIMIT 1");
    touch = prepare("UPDATE memory SET hits = hits + 1 WHERE id = ?1");
    update = prepare(std::string("UPDATE memory SET translation = ?7, created = ?8 WHERE") + MATCH);
    insert = prepare(
        "INSERT INTO memory (key, engine, source_lang, target_lang, glossary, source_text,"
        " translation, created, backend) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // IMMEDIATE takes the write lock at once: the wait for another writer happens here, and no
    // other writer can come between store()'s update and its insert.
    begin = prepare("BEGIN IMMEDIATE");
    commit = prepare("COMMIT");
    rollback = prepare("ROLLBACK");
    count = prepare("SELECT count(*) FROM memory");
    clear_all = prepare("DELETE FROM memory");
    // One parameter serves both forms: a bare backend name matches the backend column, a full
    // identity the engine column.
    clear_engine = prepare("DELETE FROM memory WHERE backend = ?1 OR engine = ?1");
  }

 public:
  // Steps once; true while rows come.
  bool step(sqlite3_stmt* statement) {
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    sqlite3_reset(statement);
    throw error(result);
  }
  // Runs a statement that gives no rows, leaving it ready for the next use.
  void run(sqlite3_stmt* statement) {
    while (step(statement)) {
    }
    sqlite3_reset(statement);
  }
  // Clears all parameters, not just the six it sets, so values from ?7 on must be bound after this
  // call.
  void bind_key(sqlite3_stmt* statement, const MemoryKey& key) {
    sqlite3_clear_bindings(statement);
    sqlite3_bind_int64(statement, 1, key_digest(key));
    bind_text(statement, 2, key.engine);
    bind_text(statement, 3, key.source_lang);
    bind_text(statement, 4, key.target_lang);
    bind_text(statement, 5, key.glossary);
    bind_text(statement, 6, key.text);
  }
  static void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes. The statement outlives the caller's strings,
    // and store() even passes a temporary.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  std::int64_t changes() const { return sqlite3_changes64(db_); }

  sqlite3_stmt* lookup;
  sqlite3_stmt* touch;
  sqlite3_stmt* update;
  sqlite3_stmt* insert;
  sqlite3_stmt* begin;
  sqlite3_stmt* commit;
  sqlite3_stmt* rollback;
  sqlite3_stmt* count;
  sqlite3_stmt* clear_all;
  sqlite3_stmt* clear_engine;

 private:
  SqliteError error(int code) const {
    return SqliteError(std::string(sqlite3_errmsg(db_)) + " (" + sqlite3_errstr(code) + ")", code);
  }
  // Fixed statements without values.
  void execute(const char* sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
      std::string reason = message ? message : sqlite3_errstr(result);
      sqlite3_free(message);
      throw SqliteError(reason, result);
    }
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (result != SQLITE_OK) throw error(result);
    // release() finalizes what is listed here, including the statements prepared before a later
    // one failed.
    statements_.push_back(statement);
    return statement;
  }

  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// A borrowed connection, given back when the call ends well. One that failed
// is closed instead, so no statement is left half-run.
class TranslationMemory::Lease {
 public:
  Lease(TranslationMemory& owner, std::unique_ptr<Connection> connection)
      : owner_(owner), connection_(std::move(connection)) {}
  Lease(Lease&&) = default;
  ~Lease() {
    // A moved-from lease holds nothing. During unwinding the connection stays in its unique_ptr
    // and is closed with it, which also ends an open transaction.
    if (!connection_ || std::uncaught_exceptions() > 0) return;
    std::lock_guard guard(owner_.pool_lock_);
    owner_.idle_.push_back(std::move(connection_));
  }
  Connection* operator->() const { return connection_.get(); }

 private:
  TranslationMemory& owner_;
  std::unique_ptr<Connection> connection_;
};

// Reads just the switch; the database is opened by the first call that borrows a connection.
TranslationMemory::TranslationMemory(fs::path database, fs::path settings_file,
                                     std::chrono::milliseconds busy_timeout)
    : database_(std::move(database)),
      settings_file_(std::move(settings_file)),
      busy_timeout_(busy_timeout) {
  std::error_code ec;
  if (!fs::exists(settings_file_, ec)) return;
  try {
    const Json settings = Json::parse(read_file(settings_file_));
    if (settings.is_object() && settings.contains("enabled") && settings["enabled"].is_boolean())
      enabled_ = settings["enabled"].get<bool>();
  } catch (const std::exception& e) {
    spdlog::warn("Could not read {}: {}; the translation memory stays on", settings_file_.string(),
                 e.what());
  }
}

TranslationMemory::~TranslationMemory() = default;

void TranslationMemory::set_enabled(bool enabled) {
  // Takes effect before the file is written, so the new state holds for this run even when the
  // write throws.
  enabled_ = enabled;
  std::error_code ec;
  fs::create_directories(settings_file_.parent_path(), ec);
  Json settings = Json::object();
  settings["enabled"] = enabled;
  write_file_atomically(settings_file_, settings.dump(2) + "\n");
  spdlog::info("Translation memory {}", enabled ? "enabled" : "disabled");
}

// The pool has no upper limit: it grows to the largest number of calls that ran at the same time,
// and idle connections are reused before new ones are opened.
TranslationMemory::Lease TranslationMemory::borrow() {
  if (broken_) throw std::runtime_error("the translation memory is unusable");
  std::unique_lock guard(pool_lock_);
  if (!idle_.empty()) {
    std::unique_ptr<Connection> connection = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(connection));
  }
  // The first connection makes the folder and the tables; later ones open
  // without holding the pool.
  if (!schema_ready_) {
    std::error_code ec;
    fs::create_directories(database_.parent_path(), ec);
    // pool_lock_ stays held here, so other first calls wait until the tables exist. If opening
    // throws, schema_ready_ stays false and the next call tries again.
    auto connection = std::make_unique<Connection>(database_, busy_timeout_, true);
    schema_ready_ = true;
    return Lease(*this, std::move(connection));
  }
  guard.unlock();
  return Lease(*this, std::make_unique<Connection>(database_, busy_timeout_, false));
}

void TranslationMemory::failed(const std::exception& error) {
  auto* sqlite = dynamic_cast<const SqliteError*>(&error);
  // Nothing resets broken_, so a lasting error switches the database off for the life of this
  // object. A busy database, or an exception that is no SqliteError, leaves later calls free to
  // try.
  if (sqlite && is_lasting(sqlite->code)) broken_ = true;
  // exchange() lets exactly one thread see false, so simultaneous failures give one log line.
  if (!reported_.exchange(true))
    spdlog::error("Translation memory {} unavailable, translating without it: {}",
                  database_.string(), error.what());
}

std::optional<std::string> TranslationMemory::lookup(const MemoryKey& key) {
  // A lookup while switched off counts neither as a hit nor as a miss; one on a broken database
  // counts as a miss.
  if (!enabled_) return std::nullopt;
  std::optional<std::string> found;
  try {
    if (!broken_) {
      Lease connection = borrow();
      sqlite3_stmt* lookup = connection->lookup;
      connection->bind_key(lookup, key);
      std::int64_t id = 0;
      if (connection->step(lookup)) {
        id = sqlite3_column_int64(lookup, 0);
        // The pointer is valid until the statement is reset, so the text is copied before that.
        // The byte count is asked for after the text, as the text call may convert the value.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(lookup, 1));
        found = std::string(text ? text : "", sqlite3_column_bytes(lookup, 1));
      }
      // Ends the read before the hit counter is written. In WAL mode a write begun inside a read
      // whose snapshot is out of date is refused as busy.
      sqlite3_reset(lookup);
      if (found) {
        sqlite3_bind_int64(connection->touch, 1, id);
        // When this update fails, found is already set: the caller still gets the translation and
        // it counts as a hit.
        connection->run(connection->touch);
      }
    }
  } catch (const std::exception& e) {
    failed(e);
  }
  ++(found ? hits_ : misses_);
  return found;
}

void TranslationMemory::store(const MemoryKey& key, const std::string& translation) {
  if (!enabled_ || broken_) return;
  try {
    Lease connection = borrow();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Stands outside the inner try, because a failed BEGIN leaves no transaction to roll back.
    connection->run(connection->begin);
    try {
      sqlite3_stmt* update = connection->update;
      connection->bind_key(update, key);
      Connection::bind_text(update, 7, translation);
      sqlite3_bind_int64(update, 8, now);
      connection->run(update);
      // The count covers matched rows even when the values were equal, so 0 means the key is new.
      // An update keeps the row's hits; an insert starts them at 0.
      if (connection->changes() == 0) {
        sqlite3_stmt* insert = connection->insert;
        connection->bind_key(insert, key);
        Connection::bind_text(insert, 7, translation);
        sqlite3_bind_int64(insert, 8, now);
        Connection::bind_text(insert, 9, backend_of(key.engine));
        connection->run(insert);
      }
      connection->run(connection->commit);
    } catch (...) {
      // Stepped directly instead of through run(), which could throw and replace the error that
      // led here.
      sqlite3_step(connection->rollback);
      sqlite3_reset(connection->rollback);
      throw;
    }
  } catch (const std::exception& e) {
    failed(e);
  }
}

// A failed count leaves entries at 0, while the counters and the file sizes are still reported.
MemoryStats TranslationMemory::stats() {
  MemoryStats stats{.enabled = enabled_, .hits = hits_, .misses = misses_};
  try {
    if (!broken_) {
      Lease connection = borrow();
      if (connection->step(connection->count))
        stats.entries = sqlite3_column_int64(connection->count, 0);
      sqlite3_reset(connection->count);
    }
  } catch (const std::exception& e) {
    failed(e);
  }
  std::error_code ec;
  // The "-wal" file holds writes not yet moved into the database, so both count: 4096 and 8192
  // bytes give 12288. A file that does not exist sets ec and adds nothing.
  for (const char* suffix : {"", "-wal"}) {
    const auto size = fs::file_size(database_.string() + suffix, ec);
    if (!ec) stats.file_size += static_cast<std::int64_t>(size);
  }
  return stats;
}

// Does not look at enabled_, so entries can be removed while the memory is switched off. A failure
// is logged and returns 0, like an empty result.
std::int64_t TranslationMemory::clear(const std::string& engine) {
  if (broken_) return 0;
  try {
    Lease connection = borrow();
    if (engine.empty()) {
      connection->run(connection->clear_all);
    } else {
      Connection::bind_text(connection->clear_engine, 1, engine);
      connection->run(connection->clear_engine);
    }
    const std::int64_t removed = connection->changes();
    spdlog::info("Translation memory: {} entries removed", removed);
    return removed;
  } catch (const std::exception& e) {
    failed(e);
    return 0;
  }
}

fs::path translation_memory_path(const fs::path& base_dir) {
  return base_dir / "translators" / "translation_memory.sqlite3";
}

fs::path translation_memory_settings_path(const fs::path& base_dir) {
  return base_dir / "translators" / "translation_memory.json";
}

}  // namespace pw
