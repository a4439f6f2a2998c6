/*
 * Sets up tests that drive manga translation over a socket: page pictures to translate, model
 * files in the server's workspace, a server and a connected client. Requests go out through the
 * client, the handlers translate through the registry, and the replies are read back in order with
 * the watcher's messages filtered out. Backends come from a factory that picks a real chat
 * translator for one name and a scripted one for the rest. The members depend on each other, so
 * their declaration order is part of the design: the server uses what stands above it, and the
 * client needs the server's port.
 */
#pragma once

// A server with the manga family over the test models and a scripted
// translator, and a client connected to it.

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/message_table.hpp"
#include "support/fake_chat_service.hpp"
#include "support/scripted_backend.hpp"
#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"

namespace pw {

namespace manga_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::WsTestClient;

inline const fs::path kModels = PW_TEST_MODELS_DIR;

// A white page with dark blocks where the detector fixture reports text.
inline void write_page(const fs::path& path) {
  // White is 255 and the blocks are 20, so tests can tell a cleaned block from one left alone by
  // its darkest pixel. Pages written here are identical, whatever their names.
  cv::Mat page(640, 640, CV_8UC3, cv::Scalar(255, 255, 255));
  for (const cv::Rect& r : {cv::Rect(110, 10, 30, 30), cv::Rect(310, 130, 30, 30),
                            cv::Rect(110, 310, 30, 30), cv::Rect(310, 431, 30, 30)})
    page(r).setTo(cv::Scalar(20, 20, 20));
  fs::create_directories(path.parent_path());
  cv::imwrite(path.string(), page);
}

class MangaModuleTest : public testing::Test {
 protected:
  // The server already runs when this body starts, so the models are put in place afterwards; they
  // have to be there by the time a load is requested, and a test may still remove or add some.
  MangaModuleTest() {
    registry.load("google");
    fs::create_directories(server.root() / "models" / "detection");
    fs::copy_file(kModels / "detector-rows.onnx",
                  server.root() / "models" / "detection" / "model-v8-1l.onnx");
    fs::copy(kModels / "ocr" / "ocr_model", server.root() / "models" / "ocr_model");
    client.receive_type("file_tree");
  }
  // A cancelled job's translation may still be running in the script, so wait for it before the
  // members are destroyed. Some tests close the client themselves, so close() may be called a
  // second time here.
  ~MangaModuleTest() override {
    client.close();
    server.stop();
    while (script.in_flight > 0) std::this_thread::sleep_for(1ms);
  }

  Json next(WsTestClient& c) {
    for (;;) {
      Json message = c.receive(std::chrono::seconds(60));
      // Tests write files while the server watches them, so these messages can turn up between any
      // two replies. Tests that count or order messages with next() would break without the
      // filter.
      if (message["type"] != "file_change" && message["type"] != "file_tree") return message;
    }
  }
  Json next() { return next(client); }
  Json next_of_type(const std::string& type) {
    for (;;) {
      Json message = next();
      if (message["type"] == type) return message;
    }
  }
  // Loads the module and reads the twelve messages of a load after the first two.
  void load() {
    client.send_text(R"({"type":"load_manga_module","source_lang":"ja","target_lang":"en"})");
    // Only "ready" ends the loop; a load that fails does not, so tests of failing loads read the
    // messages themselves.
    while (next_of_type("manga_module_status")["state"] != "ready") {
    }
  }
  // The returned list includes `last` itself, and the messages up to it are used up.
  std::vector<std::string> types_until(const std::string& last) {
    std::vector<std::string> types;
    for (;;) {
      const std::string type = next()["type"];
      types.push_back(type);
      if (type == last) return types;
    }
  }
  fs::path files() const { return server.files(); }

  test::Script script;
  test::FakeChatService chat;  // the `litellm` backend's service
  TranslatorRegistry registry{
      [this](const BackendRequest& request) -> std::unique_ptr<TranslatorBackend> {
        // Only this name reaches the chat service, so a test can look at the full request. The
        // others use the script, whose delay and recorded requests the tests control.
        if (request.name == "litellm")
          return std::make_unique<LiteLLMTranslator>(request.litellm, request.source_lang,
                                                     request.target_lang);
        return std::make_unique<test::ScriptedBackend>(script);
      },
      std::make_shared<InMemorySettingsStore>()};
  RequestPool request_pool;
  std::shared_ptr<JobRegistry> running = std::make_shared<JobRegistry>();
  // The page module, as the server opens it; a test may look elsewhere.
  PagePipelineFactory make_pipeline = page_module_factory();
  test::ServerHarness server{[this](const fs::path& root, const fs::path& files, Executor loop) {
    // Looks up make_pipeline at each call rather than copying it now, so a test can replace the
    // factory after the server has been built.
    auto pipelines = [this](const PagePipelineOptions& options) { return make_pipeline(options); };
    MessageTable table = messages_of(std::make_shared<MangaHandlers>(
        std::move(loop), registry, request_pool, root, files, running, pipelines));
    add_job_messages(table, running);
    return table;
  }};
  WsTestClient client{server.port()};
};

}  // namespace manga_test

}  // namespace pw
