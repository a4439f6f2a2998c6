// Cost of the translation memory per segment with a large database: lookups
// (hits and misses) and stores with 1,000,000 entries, against the target of
// 0.2 ms each; and the database size per 100,000 entries.
//
//   build/translation_memory_bench [entries]     (default 1000000)

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "translators/translation_memory.hpp"

namespace {

using namespace pw;
using Clock = std::chrono::steady_clock;
constexpr double kTargetMs = 0.2;

// A sentence of ordinary length, different for every n.
std::string segment(long n) {
  // Quotient and remainder together identify n, so no two segments are alike: 1234567 becomes
  // chapter 1234, paragraph 567.
  return "Chapter " + std::to_string(n / 1000) + ", paragraph " + std::to_string(n % 1000) +
         ": the old lighthouse keeper climbed the stairs again, counting each step (" +
         std::to_string(n * 7919 % 100003) + ").";
}

// Only the segment differs between keys. The other parts stay fixed, so a lookup hits exactly when
// its number was stored before.
MemoryKey key_of(long n) {
  return {"litellm|openai/gpt-4o-mini|https://api.openai.com/v1", "ja", "en", "", segment(n)};
}

struct Timing {
  double mean_ms;
  double p99_ms;
};

template <class Call>
Timing time_each(int count, Call call) {
  std::vector<double> ms;
  ms.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    call(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  // The 99th percentile is read by position, so the samples must be sorted first: for 20,000 calls
  // it is index 19,800. The count must be above zero.
  return {sum / count, ms[static_cast<std::size_t>(count * 0.99)]};
}

void report(const char* what, const Timing& t) {
  std::printf("%-28s mean %.4f ms (%.2f x target)   p99 %.4f ms (%.2f x target)\n", what,
              t.mean_ms, t.mean_ms / kTargetMs, t.p99_ms, t.p99_ms / kTargetMs);
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  // Needs to be at least 1, because the samples below are picked from 0 to entries - 1.
  const long entries = argc > 1 ? std::atol(argv[1]) : 1000000;
  // The process id gives runs at the same time separate folders.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("pw-memory-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // Lives in an inner block so that it is destroyed before its folder is removed.
    TranslationMemory memory(dir / "memory.sqlite3", dir / "memory.json");
    const auto fill_start = Clock::now();
    double size_at_100k = 0;
    for (long n = 0; n < entries; ++n) {
      memory.store(key_of(n), "The translation of segment " + std::to_string(n) +
                                  ", about as long as its source text, give or take.");
      // Stays 0 when fewer than 100,000 entries are asked for, and the line about that size is
      // then not printed.
      if (n + 1 == 100000) size_at_100k = static_cast<double>(memory.stats().file_size);
    }
    const double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();
    const double size = static_cast<double>(memory.stats().file_size);
    std::printf("filled %ld entries in %.1f s (%.4f ms per store while filling)\n", entries, fill_s,
                fill_s * 1000 / entries);
    if (size_at_100k > 0)
      std::printf("database size at 100,000 entries: %.1f MB\n", size_at_100k / 1e6);
    std::printf("database size at %ld entries: %.1f MB (%.1f MB per 100,000)\n", entries,
                size / 1e6, size / 1e6 / (entries / 100000.0));

    constexpr int kSamples = 20000;
    std::mt19937_64 random(42);
    std::uniform_int_distribution<long> pick(0, entries - 1);
    std::vector<long> picks(kSamples);
    // Drawn before the timing starts, so the generator's cost is not measured. The fixed seed
    // repeats the same picks for the same number of entries.
    for (long& p : picks) p = pick(random);
    int found = 0;
    report("lookup, hit", time_each(kSamples, [&](int i) {
             found += memory.lookup(key_of(picks[i])).has_value();
           }));
    // Must run before the new entries are stored: both use the numbers from entries upwards, and
    // after those stores these lookups would hit.
    report("lookup, miss", time_each(kSamples, [&](int i) {
             found += memory.lookup(key_of(entries + i)).has_value();
           }));
    report("store, new entry", time_each(kSamples, [&](int i) {
             memory.store(key_of(entries + i), "new translation " + std::to_string(i));
           }));
    // Reuses the numbers picked for the hits, all stored during the fill, so each call overwrites
    // an existing entry.
    report("store, replacing", time_each(kSamples, [&](int i) {
             memory.store(key_of(picks[i]), "replaced translation " + std::to_string(i));
           }));
    // All 20,000 picked lookups should hit and none of the misses, so the sum should equal
    // kSamples.
    if (found != kSamples) std::printf("unexpected: %d of %d lookups hit\n", found, kSamples);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
