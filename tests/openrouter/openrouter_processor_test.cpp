/*
 * Checks how a batch is spread over a request pool and put together again, and how the pool
 * behaves when it is shut down or destroyed. The processor tests use a small subclass whose batch
 * sends each item as a prompt to a server that echoes it, so every result can be matched to its
 * item. The pool tests hold tasks on a shared future, which fixes what is running and what is
 * still queued at the moment the pool stops.
 */
#include "openrouter/openrouter_processor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "openrouter/openrouter_fakes.hpp"
#include "openrouter/request_pool.hpp"
#include "page_common/errors.hpp"

namespace pw {
namespace {

using namespace std::chrono_literals;
using test::CannedHttpServer;
using test::CannedResponse;
using test::console;
using test::contains;
using test::RecordedRequest;

// Sends each item as a prompt and returns the reply.
class EchoProcessor : public OpenRouterProcessor {
 public:
  using OpenRouterProcessor::OpenRouterProcessor;
  // Builds and sends one request per index. An exception thrown inside the callback becomes that
  // item's error text, so one failure does not end the batch.
  std::vector<std::string> process_batch(const std::vector<std::string>& items) {
    return run_batch(items.size(), [&](std::size_t i) {
      const Json messages = Json::array({Json{{"role", "user"}, {"content", items[i]}}});
      return reply_text(client().send_chat_completion(messages));
    });
  }

 private:
  // The base class leaves the exception type to its subclasses; here failures of the batch as a
  // whole surface as OCRError.
  void raise_error(const std::string& message, const std::string& step,
                   Json details) const override {
    throw OCRError(message, step, std::move(details));
  }
};

// Replies "echo: <prompt>", or HTTP 500 for the prompt "fail".
CannedResponse echo(const RecordedRequest& request) {
  const std::string prompt = test::prompt_of(request);
  if (prompt == "fail") return {500, "upstream broke"};
  return test::chat_reply("echo: " + prompt);
}

Json settings(const CannedHttpServer& server, const std::string& key = "sk-or-test") {
  return Json{{"openrouter_api_key", key},
              {"openrouter_model", "vendor/model"},
              {"openrouter_base_url", server.base_url()}};
}

TEST(OpenRouterProcessor, BatchKeepsItemOrderAndTurnsFailuresIntoErrorTexts) {
  CannedHttpServer server{CannedHttpServer::RequestHandler(echo)};
  test::RecordedSleeps sleeps;
  // The failing prompt sits between two good ones, so a shifted or dropped result would show up at
  // index 0 or 2.
  std::vector<std::string> items = {"one", "fail", "three"};
  for (int i = 4; i <= 20; ++i)
    items.push_back("item " + std::to_string(i));  // more than the pool's threads

  std::vector<std::string> results;
  const std::string log = console([&] {
    EchoProcessor processor(settings(server), "Pagewright", sleeps.function());
    EXPECT_TRUE(processor.is_ready());
    results = processor.process_batch(items);
  });
  ASSERT_EQ(results.size(), items.size());
  EXPECT_EQ(results[0], "echo: one");
  // Messages count items from 1, so index 1 is reported as item 2.
  EXPECT_EQ(results[1], "ERROR: Error processing item 2: HTTP error 500 for url: " +
                            server.base_url() + "/api/v1/chat/completions");
  EXPECT_EQ(results[2], "echo: three");
  for (std::size_t i = 3; i < items.size(); ++i) EXPECT_EQ(results[i], "echo: " + items[i]);
  EXPECT_TRUE(contains(log, "Processing item 2/20...")) << log;
  EXPECT_TRUE(contains(log, "Item 3/20 processed."));
  EXPECT_TRUE(contains(log, "Error processing item 2: HTTP error 500"));
  EXPECT_FALSE(contains(log, "Item 2/20 processed."));
  // The failed item counts as processed in the summary although it has no "processed" line of its
  // own.
  EXPECT_TRUE(contains(log, "Batch processing finished. Processed 20/20 items."));
  EXPECT_EQ(server.requests().size(), items.size() + 1);  // the failed item was tried twice
  EXPECT_EQ(sleeps.waits(), std::vector<std::chrono::milliseconds>{3s});
}

TEST(OpenRouterProcessor, WithoutAKeyTheBatchFailsBeforeAnythingIsSent) {
  CannedHttpServer server{CannedHttpServer::RequestHandler(echo)};
  // The loop variable is a std::string, so each entry is converted from its C string.
  for (const std::string key : {"", OPENROUTER_PLACEHOLDER_KEY}) {
    console([&] {
      EchoProcessor processor(settings(server, key));
      EXPECT_FALSE(processor.is_ready());
      try {
        processor.process_batch({"one"});
        ADD_FAILURE() << "processed without a key";
      } catch (const OCRError& e) {
        EXPECT_EQ(e.message(), "OpenRouter API key is not configured");
        EXPECT_EQ(e.step(), "process_batch");
      }
    });
  }
  EXPECT_TRUE(server.requests().empty());

  // Starts non-empty, so that the check below proves the empty batch really returned an empty
  // list.
  std::vector<std::string> results = {"untouched"};
  const std::string log =
      console([&] { results = EchoProcessor(settings(server)).process_batch({}); });
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(contains(log, "No items provided for processing."));
  EXPECT_TRUE(server.requests().empty());
}

TEST(RequestPool, ShutdownDropsQueuedTasksLeavesRunningOnesAndStartsAFreshPoolNextTime) {
  RequestPool pool;
  // Sized to the pool's thread count, so it opens only when every thread has taken a task.
  std::latch all_running(REQUEST_POOL_THREADS);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::future<std::string>> running;
  for (int i = 0; i < REQUEST_POOL_THREADS; ++i) {
    // Each task holds its own copy of the shared future, while the latch is captured by reference
    // and must outlive the tasks.
    running.push_back(pool.submit([&all_running, released, i] {
      all_running.count_down();
      released.wait();
      return "ran " + std::to_string(i);
    }));
  }
  // From here on every thread is blocked in a task, so the next one submitted has to stay in the
  // queue.
  all_running.wait();
  auto queued = pool.submit([] { return std::string("never"); });

  pool.shutdown();
  // Dropping a queued task destroys its promise unfulfilled, which the waiting side sees as a
  // std::future_error.
  EXPECT_THROW(queued.get(), std::future_error);
  release.set_value();  // the running tasks finish after their pool is gone
  for (int i = 0; i < REQUEST_POOL_THREADS; ++i)
    EXPECT_EQ(running[static_cast<std::size_t>(i)].get(), "ran " + std::to_string(i));

  // Submitting after a shutdown starts new threads, so the same pool object stays usable.
  EXPECT_EQ(pool.submit([] { return std::string("fresh"); }).get(), "fresh");
  pool.shutdown();
  pool.shutdown();  // no threads: nothing to do
}

TEST(RequestPool, DestroyingThePoolWaitsForRunningTasksAndDropsQueuedOnes) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished = false;
  // Declared outside the inner block, like the flag and the releasing thread, because they are
  // used after the pool is gone.
  std::future<std::string> queued;
  std::thread releaser;
  {
    // With a single thread, the first task is enough to keep the second one queued.
    RequestPool pool(1);
    std::promise<void> started;
    pool.submit([&, released] {
      started.set_value();
      released.wait();
      finished = true;
      return std::string();
    });
    queued = pool.submit([] { return std::string("never"); });
    // Without this wait the block could end while the first task was still queued, and it would be
    // dropped, not waited for.
    started.get_future().wait();
    // The release has to come from another thread, since this one blocks in the pool's destructor.
    // The short sleep lets the destructor begin first.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.set_value();
    });
  }
  EXPECT_TRUE(finished);
  EXPECT_THROW(queued.get(), std::future_error);
  // Destroying a std::thread that is still joinable would terminate the program.
  releaser.join();
}

}  // namespace
}  // namespace pw
