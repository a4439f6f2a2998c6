/*
 * Runs the translation memory alone, on a real SQLite file and a settings file in a temporary
 * directory. Tests store and look up translations under keys built by hand, then compare the
 * results with the memory's own counts. Destroying the memory and opening it again at the same
 * paths stands for a new run of the program. Other tests damage the file, lock it from a second
 * connection or use it from several threads, where the memory has to carry on without throwing.
 */
#include "translators/translation_memory.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "core/files.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixes the languages and leaves the glossary empty, so keys from here differ only in text and
// engine. The engine is a name followed by further parts, split by "|".
MemoryKey key(std::string text, std::string engine = "litellm|openai/m|http://a") {
  return {std::move(engine), "ja", "en", "", std::move(text)};
}

class TranslationMemoryTest : public testing::Test {
 protected:
  fs::path database() const { return dir.path() / "translators" / "memory.sqlite3"; }
  fs::path settings() const { return dir.path() / "translators" / "memory.json"; }
  // Each call opens the same two files. Tests reset the old pointer first, because an assignment
  // alone would open the new memory before closing the old one.
  std::unique_ptr<TranslationMemory> open(std::chrono::milliseconds busy = 1000ms) {
    return std::make_unique<TranslationMemory>(database(), settings(), busy);
  }

  test::TempDir dir;
};

TEST_F(TranslationMemoryTest, FindsOnlyTheExactKeyAndCountsHitsAndMisses) {
  auto memory = open();
  // The glossary part is filled in on purpose, so that emptying it below counts as a change.
  const MemoryKey stored = {"litellm|openai/m|http://a", "ja", "en", "0123abcd", "\u732b"};
  EXPECT_EQ(memory->lookup(stored), std::nullopt);
  memory->store(stored, "cat");
  EXPECT_EQ(memory->lookup(stored), "cat");

  // Every part of the key tells entries apart.
  auto changed = [&](auto change) {
    // Changes a copy, so each key below differs from the stored one in exactly one part. The last
    // one adds only a space, which shows that texts are not trimmed.
    MemoryKey other = stored;
    change(other);
    return other;
  };
  const MemoryKey others[] = {
      changed([](MemoryKey& k) { k.engine = "litellm|openai/m|http://b"; }),
      changed([](MemoryKey& k) { k.engine = "litellm|openai/other|http://a"; }),
      changed([](MemoryKey& k) { k.source_lang = "zh"; }),
      changed([](MemoryKey& k) { k.target_lang = "fr"; }),
      changed([](MemoryKey& k) { k.glossary = ""; }),
      changed([](MemoryKey& k) { k.text = "\u732b "; }),
  };
  for (const MemoryKey& other : others)
    EXPECT_EQ(memory->lookup(other), std::nullopt) << other.engine << other.text;

  memory->store(stored, "a cat");  // a newer translation replaces the old one
  EXPECT_EQ(memory->lookup(stored), "a cat");
  const MemoryStats stats = memory->stats();
  // The second store used the same key and replaced the row instead of adding one.
  EXPECT_EQ(stats.entries, 1);
  EXPECT_EQ(stats.hits, 2);
  // One miss before anything was stored and one for each of the six changed keys.
  EXPECT_EQ(stats.misses, 7);
  EXPECT_GT(stats.file_size, 0);

  // Kept across runs; the run's counts start over.
  memory.reset();
  memory = open();
  EXPECT_EQ(memory->lookup(stored), "a cat");
  EXPECT_EQ(memory->stats().hits, 1);
}

TEST_F(TranslationMemoryTest, ClearsOneEngineByNameOrIdentityOrAll) {
  auto memory = open();
  memory->store(key("a", "google|https://g"), "A");
  memory->store(key("b", "litellm|openai/m|http://a"), "B");
  memory->store(key("c", "litellm|openai/n|http://a"), "C");
  memory->store(key("d", "offline|model.gguf|123"), "D");
  // A full identity removes just that engine: "c" goes, while "b", with another model under the
  // same name, stays.
  EXPECT_EQ(memory->clear("litellm|openai/n|http://a"), 1);
  // A bare name matches the part before the first "|", whatever follows it.
  EXPECT_EQ(memory->clear("google"), 1);
  EXPECT_EQ(memory->lookup(key("b", "litellm|openai/m|http://a")), "B");
  EXPECT_EQ(memory->clear("nothing"), 0);
  // With no argument everything goes; "b" and "d" are what the earlier calls left.
  EXPECT_EQ(memory->clear(), 2);
  EXPECT_EQ(memory->stats().entries, 0);
}

TEST_F(TranslationMemoryTest, SwitchedOffItNeitherFindsNorStoresAndTheSwitchIsKept) {
  auto memory = open();
  memory->store(key("a"), "A");
  memory->set_enabled(false);
  EXPECT_EQ(memory->lookup(key("a")), std::nullopt);
  memory->store(key("b"), "B");
  // Closing here makes the checks below read the switch back from disk and not from the old
  // object.
  memory.reset();

  memory = open();
  EXPECT_FALSE(memory->enabled());
  EXPECT_FALSE(memory->stats().enabled);
  memory->set_enabled(true);
  // Switching off hides entries but does not delete them. "b" was offered while it was off and was
  // dropped.
  EXPECT_EQ(memory->lookup(key("a")), "A");
  EXPECT_EQ(memory->lookup(key("b")), std::nullopt);
}

TEST_F(TranslationMemoryTest, ADamagedFileNeverFailsACaller) {
  // Written before the memory opens, so the damage is met at opening.
  test::write_file(database(), std::string(8192, 'x'));
  auto memory = open();
  EXPECT_EQ(memory->lookup(key("a")), std::nullopt);
  EXPECT_NO_THROW(memory->store(key("a"), "A"));
  EXPECT_EQ(memory->lookup(key("a")), std::nullopt);
  EXPECT_EQ(memory->clear(), 0);
  EXPECT_EQ(memory->stats().entries, 0);
  EXPECT_EQ(read_file(database()), std::string(8192, 'x'));  // left for the user to look at
}

TEST_F(TranslationMemoryTest, ADatabaseLockedByAnotherProgramIsPassedBy) {
  // This first opening also creates the table that the other connection inserts into below.
  auto memory = open(50ms);
  memory->store(key("a"), "A");
  // Our own connection must be closed, or the other one could not take the file for itself.
  memory.reset();

  // Another program holds the file exclusively (no shared memory, so even
  // readers of the write-ahead log are kept out).
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &other), SQLITE_OK);
  // The locking mode has to be set before the transaction first touches the file.
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // A write that is never committed. The rollback below removes it, so it leaves no entry behind.
  ASSERT_EQ(sqlite3_exec(other, "INSERT INTO memory (key, backend, engine, source_lang,"
                                " target_lang, glossary, source_text, translation, created)"
                                " VALUES (1, 'x', 'x', 'x', 'x', '', 'x', 'x', 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  memory = open(50ms);
  // "a" is in the file, yet the lookup reports a miss instead of waiting on or throwing.
  EXPECT_EQ(memory->lookup(key("a")), std::nullopt);
  EXPECT_NO_THROW(memory->store(key("b"), "B"));
  // The lock goes with the rollback and the close, and the same memory object then finds "a"
  // without being opened again.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  // Once free again it is used again.
  EXPECT_EQ(memory->lookup(key("a")), "A");
}

TEST_F(TranslationMemoryTest, ThreadsStoreAndFindAtTheSameTime) {
  auto memory = open();
  constexpr int kThreads = 6;
  constexpr int kEach = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread and index together make each text unique, so no store replaces another and 6 *
        // 150 = 900 entries must remain.
        const std::string text = std::to_string(t) + "/" + std::to_string(i);
        memory->store(key(text), "T" + text);
        // Looks for the neighbour's text, with thread 5 wrapping round to 0. It may not be stored
        // yet, so the result is not checked.
        memory->lookup(key(std::to_string((t + 1) % kThreads) + "/" + std::to_string(i)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(memory->stats().entries, kThreads * kEach);
  for (int t = 0; t < kThreads; ++t) {
    // One sample from each thread; 77 lies within the 150 each one stored.
    const std::string text = std::to_string(t) + "/77";
    EXPECT_EQ(memory->lookup(key(text)), "T" + text);
  }
}

}  // namespace
}  // namespace pw
