/*
 * A translator backend that answers from a script, so tests can provoke overlap, delays and
 * failures at will. The test owns the Script and the backend only refers to it, so the Script must
 * outlive the backend. A translation counts itself in, sleeps, waits while its text is held, logs
 * the text, then throws or answers.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "translators/translator_backend.hpp"

namespace pw::test {

// Translates each line L to "T(L)"; can be slowed, made to fail on a text,
// held on a text until released, or made to answer a whole chunk with one line.
struct Script {
  // Call this before the text is sent, as a translation already past its wait is not stopped.
  void hold(std::string text) {
    std::lock_guard lock(mutex);
    hold_on = std::move(text);
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      hold_on.clear();
    }
    released.notify_all();
  }

  std::mutex mutex;
  std::condition_variable released;
  std::string hold_on;
  std::vector<std::string> requests;
  std::atomic<int> delay_ms = 0;
  std::string fail_on;
  bool one_line_answers = false;
  std::atomic<int> in_flight = 0;
  std::atomic<int> most_in_flight = 0;  // the most translations seen running at once
};

class ScriptedBackend : public TranslatorBackend {
 public:
  explicit ScriptedBackend(Script& script) : script_(script) {}
  bool activate() override { return true; }
  bool is_active() const override { return true; }
  std::string translate(const std::string& text, const LanguagePair&) override {
    const int now = ++script_.in_flight;
    // A failed exchange reloads the peak into most, so a higher value from another thread is kept.
    // After a successful one most still has the old peak, and one more round reads the new one and
    // ends the loop.
    for (int most = script_.most_in_flight; now > most;)
      script_.most_in_flight.compare_exchange_weak(most, now);
    // Counts down in a destructor so that the throw below lowers in_flight too.
    struct Done {
      std::atomic<int>& count;
      ~Done() { --count; }
    } done{script_.in_flight};
    std::this_thread::sleep_for(std::chrono::milliseconds(script_.delay_ms.load()));
    std::unique_lock lock(script_.mutex);
    // Waiting gives up the mutex, so other texts get through while this one is held.
    script_.released.wait(lock, [&] { return script_.hold_on.empty() || text != script_.hold_on; });
    script_.requests.push_back(text);
    if (!script_.fail_on.empty() && text == script_.fail_on)
      throw std::runtime_error("backend broke");
    if (script_.one_line_answers) return "ONE";
    std::string out, line;
    std::istringstream lines(text);
    while (std::getline(lines, line)) {
      // Blank lines keep their place: "a\n\nb" gives "T(a)\nT()\nT(b)". A line break at the very
      // end is lost.
      if (!out.empty()) out += '\n';
      out += "T(";
      out += line;
      out += ')';
    }
    return out;
  }
  std::string change_source_language(const std::string& l) override { return l; }
  std::string change_target_language(const std::string& l) override { return l; }
  std::string source_lang() const override { return "auto"; }
  std::string target_lang() const override { return "en"; }

 private:
  Script& script_;
};

}  // namespace pw::test
