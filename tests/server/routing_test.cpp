/*
 * Drives a running server through WebSocket clients and judges it by the replies and their order.
 * The fixture puts its handlers in a message table, the harness serves that table, and a test
 * sends messages and reads what comes back. Handlers that wait are held by one shared gate, so a
 * test can look at the connection while they hang and then let them finish. Disconnects are
 * counted behind a mutex, as the test thread reads what the server's side writes.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "server/message_table.hpp"
#include "support/server_harness.hpp"
#include "support/ws_test_client.hpp"

namespace pw {
namespace {

using test::ServerHarness;
using test::WsTestClient;
using namespace std::chrono_literals;

// Answers "echo" at once and "wait" once the test opens the gate; "fail"
// throws. Records every disconnect it is told about.
class FakeHandlers {
 public:
  Awaitable<void> echo(const ConnectionPtr& connection, const Json& message) {
    Json reply = {{"type", "echoed"}, {"n", message.value("n", 0)}};
    co_await connection->send(reply);
  }
  Awaitable<void> wait(const ConnectionPtr& connection, const Json& message) {
    // The wait blocks its thread, so it is handed to on_worker and not called in the coroutine.
    // The lambda takes its own copy of the shared future, which lets several waits hang on the one
    // gate.
    auto wait_for_gate = [gate = gate_] { gate.wait(); };
    co_await on_worker(wait_for_gate);
    Json reply = {{"type", "waited"}, {"n", message.value("n", 0)}};
    co_await connection->send(reply);
  }
  Awaitable<void> fail(const ConnectionPtr&, const Json&) {
    throw std::runtime_error("boom");
    // Never reached, but it makes the function a coroutine, so the exception travels through the
    // Awaitable and is not thrown by the plain call.
    co_return;
  }
  Awaitable<void> fail_coded(const ConnectionPtr&, const Json&) {
    throw CodedError(ErrorCode::not_found, "gone");
    co_return;
  }

  Awaitable<void> on_disconnect(const ConnectionPtr& connection) {
    // No co_await follows while the lock is held, so the coroutine cannot be suspended with the
    // mutex taken.
    std::lock_guard lock(mutex_);
    disconnected_.push_back(connection->id());
    co_return;
  }

  // May be called once per fixture: a second set_value on the same promise throws.
  void open_gate() { gate_opener_.set_value(); }
  std::size_t disconnects() {
    std::lock_guard lock(mutex_);
    return disconnected_.size();
  }

 private:
  std::promise<void> gate_opener_;
  // Must stay below gate_opener_, because members are initialised in order of declaration and this
  // one takes its future from the promise.
  std::shared_future<void> gate_ = gate_opener_.get_future().share();
  std::mutex mutex_;
  std::vector<std::uint64_t> disconnected_;
};

class RoutingTest : public testing::Test {
 protected:
  std::shared_ptr<FakeHandlers> dispatcher = std::make_shared<FakeHandlers>();
  // Must stay below dispatcher: table() runs while this member is being built and copies that
  // pointer. In reverse order, the server is also destroyed first.
  ServerHarness server{table()};

  MessageTable table() {
    MessageTable messages;
    // Each lambda holds a shared pointer, so the handlers live as long as any copy of the table.
    const auto h = dispatcher;
    // "wait" and "wait_apart" run the same handler on the same gate and differ only in
    // Dispatch::own_task, so a difference in behaviour comes from the dispatch.
    messages.add("echo", [h](const ConnectionPtr& c, const Json& m) { return h->echo(c, m); })
        .add("wait", [h](const ConnectionPtr& c, const Json& m) { return h->wait(c, m); })
        .add("fail", [h](const ConnectionPtr& c, const Json& m) { return h->fail(c, m); })
        .add("fail_coded",
             [h](const ConnectionPtr& c, const Json& m) { return h->fail_coded(c, m); })
        .add(
            "wait_apart", [h](const ConnectionPtr& c, const Json& m) { return h->wait(c, m); },
            Dispatch::own_task)
        .add_disconnect([h](const ConnectionPtr& c) { return h->on_disconnect(c); });
    return messages;
  }
};

TEST_F(RoutingTest, SendsTheTreeFirstThenAnswersInOrderOfArrival) {
  // Written before the client connects, so the tree sent on connecting already lists it.
  test::write_file(server.files() / "a.txt", "a");
  WsTestClient client(server.port());
  client.send(Json{{"type", "echo"}, {"n", 1}});
  client.send(Json{{"type", "echo"}, {"n", 2}});
  Json first = client.receive();
  EXPECT_EQ(first["type"], "file_tree");
  EXPECT_EQ(first["data"]["children"][0]["path"], "files/a.txt");
  // The watcher may announce a.txt in between; replies keep their order.
  EXPECT_EQ(client.receive_type("echoed")["n"], 1);
  EXPECT_EQ(client.receive_type("echoed")["n"], 2);
}

TEST_F(RoutingTest, BadMessagesGetErrorsAndTheConnectionGoesOn) {
  WsTestClient client(server.port());
  client.receive_type("file_tree");
  // Uses receive() and compares the whole object, so a stray message before the error or an extra
  // field in it fails the case.
  auto check = [&](const std::string& text, const std::string& expected, const char* code) {
    SCOPED_TRACE(text);
    client.send_text(text);
    Json reply = client.receive();
    EXPECT_EQ(reply, (Json{{"type", "error"}, {"message", expected}, {"code", code}}));
  };
  check("{not json", "Invalid JSON", "invalid_json");
  // A missing type is shown as null and a number as its JSON text, while a string appears without
  // quotes.
  check(R"({"n":1})", "Unknown message type: null", "unknown_type");
  check(R"({"type":"nope"})", "Unknown message type: nope", "unknown_type");
  check(R"({"type":7})", "Unknown message type: 7", "unknown_type");
  // These two are valid JSON but not objects; they share the code invalid_json with broken text
  // and differ in the message.
  check("[1,2]", "Invalid message: expected a JSON object", "invalid_json");
  check(R"("refresh")", "Invalid message: expected a JSON object", "invalid_json");
  // A plain exception is reported as "internal", whereas a CodedError passes its own code on.
  check(R"({"type":"fail"})", "Failed to handle 'fail': boom", "internal");
  check(R"({"type":"fail_coded"})", "Failed to handle 'fail_coded': gone", "not_found");

  // A binary frame is handled like a text one, and the answer shows that the connection outlived
  // the eight errors before it.
  client.send_text(R"({"type":"refresh"})", /*binary=*/true);
  EXPECT_EQ(client.receive()["type"], "file_tree");
}

TEST_F(RoutingTest, RefreshAnswersOnlyTheRequester) {
  WsTestClient asking(server.port());
  WsTestClient other(server.port());
  asking.receive_type("file_tree");
  other.receive_type("file_tree");
  asking.send_text(R"({"type":"refresh"})");
  EXPECT_EQ(asking.receive()["type"], "file_tree");
  EXPECT_EQ(other.try_receive(200ms), std::nullopt);
}

TEST_F(RoutingTest, ASlowHandlerHoldsBackOnlyItsOwnConnection) {
  WsTestClient slow(server.port());
  WsTestClient quick(server.port());
  slow.receive_type("file_tree");
  quick.receive_type("file_tree");
  slow.send_text(R"({"type":"wait"})");
  slow.send_text(R"({"type":"refresh"})");
  quick.send_text(R"({"type":"refresh"})");
  // Arrives while the gate is still closed, so the blocked handler does not hold up this
  // connection.
  EXPECT_EQ(quick.receive()["type"], "file_tree");
  EXPECT_EQ(slow.try_receive(100ms), std::nullopt);  // its refresh waits behind "wait"
  dispatcher->open_gate();
  EXPECT_EQ(slow.receive()["type"], "waited");
  EXPECT_EQ(slow.receive()["type"], "file_tree");
}

TEST_F(RoutingTest, ALongMessageOfItsOwnLetsTheConnectionReadOnAndKeepsItsTypesOrder) {
  WsTestClient client(server.port());
  client.receive_type("file_tree");
  client.send(Json{{"type", "wait_apart"}, {"n", 1}});
  client.send(Json{{"type", "wait_apart"}, {"n", 2}});
  client.send(Json{{"type", "echo"}, {"n", 3}});
  // The echo is answered while both waits are held back by the gate.
  EXPECT_EQ(client.receive_type("echoed")["n"], 3);
  // Neither wait may answer before the gate opens.
  EXPECT_EQ(client.try_receive(100ms), std::nullopt);
  dispatcher->open_gate();
  EXPECT_EQ(client.receive_type("waited")["n"], 1);
  EXPECT_EQ(client.receive_type("waited")["n"], 2);
}

TEST_F(RoutingTest, DisconnectRunsEveryDispatchersCleanUpOnce) {
  {
    WsTestClient client(server.port());
    client.receive_type("file_tree");
    client.close();
  }
  // The server learns of the close in its own time, so this polls for up to 200 x 10 ms, about two
  // seconds.
  for (int i = 0; i < 200 && dispatcher->disconnects() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(dispatcher->disconnects(), 1u);
}

TEST(MessageTableTest, ATypeHandledTwiceIsRefused) {
  MessageTable messages;
  auto nothing = [](const ConnectionPtr&, const Json&) -> Awaitable<void> { co_return; };
  messages.add("a", nothing);
  EXPECT_THROW(messages.add("a", nothing), std::logic_error);
  // The router's own entry cannot be taken either.
  messages.add("refresh", nothing);
  // Adding "refresh" to the table is accepted above; the clash shows when a server is built from
  // it.
  EXPECT_THROW(ServerHarness{std::move(messages)}, std::logic_error);
}

TEST_F(RoutingTest, ShutdownClosesOpenConnections) {
  WsTestClient client(server.port());
  client.receive_type("file_tree");
  server.stop();
  EXPECT_TRUE(client.closed_by_server(5s));
  // Read without polling, so the clean-up has to be done by the time the client has seen the
  // close.
  EXPECT_EQ(dispatcher->disconnects(), 1u);
}

TEST_F(RoutingTest, HandshakeIsRefusedForForeignOrigins) {
  auto check = [&](std::optional<std::string> origin, unsigned expected) {
    EXPECT_EQ(WsTestClient::handshake_status(server.port(), origin), expected)
        << origin.value_or("(no origin)");
  };
  // 101 means the upgrade was accepted, 403 that it was refused. A missing origin passes, as do
  // the two loopback hosts over http on different ports.
  check(std::nullopt, 101);
  check("http://localhost:8766", 101);
  check("http://127.0.0.1:3000", 101);
  check("http://evil.example", 403);
  // The host alone is not enough: localhost is refused here because of its https scheme.
  check("https://localhost:8766", 403);
}

}  // namespace
}  // namespace pw
