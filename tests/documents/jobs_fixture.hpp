#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"
#include "translators/translator_registry.hpp"

namespace pw::test {

// Translates each line L to "T(L)"; can be slowed, made to fail on a text,
// held on a text until released, or made to answer a whole chunk with one line.
struct Script {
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
};

class ScriptedBackend : public TranslatorBackend {
 public:
  explicit ScriptedBackend(Script& script) : script_(script) {}
  bool activate() override { return true; }
  bool is_active() const override { return true; }
  std::string translate(const std::string& text) override {
    ++script_.in_flight;
    struct Done {
      std::atomic<int>& count;
      ~Done() { --count; }
    } done{script_.in_flight};
    std::this_thread::sleep_for(std::chrono::milliseconds(script_.delay_ms.load()));
    std::unique_lock lock(script_.mutex);
    script_.released.wait(lock, [&] { return script_.hold_on.empty() || text != script_.hold_on; });
    script_.requests.push_back(text);
    if (!script_.fail_on.empty() && text == script_.fail_on)
      throw std::runtime_error("backend broke");
    if (script_.one_line_answers) return "ONE";
    std::string out, line;
    std::istringstream lines(text);
    while (std::getline(lines, line)) out += (out.empty() ? "" : "\n") + ("T(" + line + ")");
    return out;
  }
  std::string change_source_language(const std::string& l) override { return l; }
  std::string change_target_language(const std::string& l) override { return l; }
  std::string source_lang() const override { return "auto"; }
  std::string target_lang() const override { return "en"; }

 private:
  Script& script_;
};

// A workspace server with one document dispatcher over a scripted backend,
// and a client connected to it.
template <typename JobsDispatcher>
class JobsFixture : public testing::Test {
 protected:
  JobsFixture() {
    registry.load("google");
    client.receive_type("file_tree");
  }

  // A cancelled job's translation finishes on its worker; wait for it before
  // the backend goes away.
  ~JobsFixture() override {
    script.release();
    client.close();
    server.stop();
    while (script.in_flight > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::vector<std::string> requests() {
    std::lock_guard lock(script.mutex);
    return script.requests;
  }
  // Next message that is not a watcher announcement.
  Json next(WsTestClient& c) {
    for (;;) {
      Json message = c.receive();
      if (message["type"] != "file_change" && message["type"] != "file_tree") return message;
    }
  }
  Json next() { return next(client); }
  // Reads messages up to and including the first of `type`.
  Json next_of_type(const std::string& type) {
    for (;;) {
      Json message = next();
      if (message["type"] == type) return message;
    }
  }
  std::filesystem::path files() const { return server.files(); }

  Script script;
  TranslatorRegistry registry{
      [this](const BackendRequest&) { return std::make_unique<ScriptedBackend>(script); },
      std::make_shared<InMemorySettingsStore>()};
  ServerHarness server{
      [this](const std::filesystem::path& root, const std::filesystem::path& files) {
        return ServerHarness::Dispatchers{std::make_shared<JobsDispatcher>(registry, root, files)};
      }};
  WsTestClient client{server.port()};
};

}  // namespace pw::test
