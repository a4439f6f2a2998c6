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

#include "app/message_table.hpp"
#include "support/scripted_backend.hpp"
#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"
#include "translators/translator_registry.hpp"

namespace pw::test {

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
  // A closed connection's single job waits this long for a tab to attach:
  // none unless a test sets it.
  static constexpr std::chrono::milliseconds kGrace{300};
  std::shared_ptr<JobRegistry> running =
      std::make_shared<JobRegistry>(std::chrono::milliseconds(0));
  ServerHarness server{
      [this](const std::filesystem::path& root, const std::filesystem::path& files) {
        MessageTable table =
            messages_of(std::make_shared<JobsDispatcher>(registry, root, files, running));
        add_job_messages(table, running);
        return table;
      }};
  WsTestClient client{server.port()};
};

}  // namespace pw::test
