/*
 * Answers HTTP requests on a thread of its own, one connection after another: accept, read,
 * record, ask the handler, reply, close. The handler and the recorded requests are shared with the
 * test's thread and guarded by one mutex. The destructor ends the loop with a flag and a last
 * connection, then joins the thread.
 */
#include "support/canned_http_server.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>

namespace pw::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

CannedHttpServer::CannedHttpServer(Handler handler)
    : CannedHttpServer(by_target(std::move(handler))) {}

// Port 0 lets the system pick a free port; base_url() asks the acceptor which one it got.
CannedHttpServer::CannedHttpServer(RequestHandler handler)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      handler_(std::move(handler)) {
  // Started in the body, when the members that serve() uses are ready.
  thread_ = std::thread([this] { serve(); });
}

CannedHttpServer::RequestHandler CannedHttpServer::by_target(Handler handler) {
  return [handler = std::move(handler)](const RecordedRequest& request) {
    return handler(request.target);
  };
}

CannedHttpServer::~CannedHttpServer() {
  // A blocking accept does not notice a close: wake it with one last connection.
  stopping_ = true;
  boost::system::error_code ec;
  tcp::socket wake(io_);
  // Comes after the flag is set, so serve() sees it once accept returns. With ec a failed connect
  // does not throw from the destructor.
  wake.connect(acceptor_.local_endpoint(), ec);
  thread_.join();
}

std::string CannedHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
}

std::vector<std::string> CannedHttpServer::targets() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> targets;
  for (const auto& request : requests_) targets.push_back(request.target);
  return targets;
}

std::vector<RecordedRequest> CannedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void CannedHttpServer::set_handler(Handler handler) {
  set_handler(by_target(std::move(handler)));
}

// Applies from the next request on; one already being answered keeps the handler it copied.
void CannedHttpServer::set_handler(RequestHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void CannedHttpServer::serve() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec || stopping_) return;
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(1 << 20);  // long query strings, as the translation page takes
    http::read(socket, buffer, parser, ec);
    // A request that cannot be read is neither recorded nor answered.
    if (ec) continue;
    const auto& request = parser.get();
    RequestHandler handler;
    RecordedRequest seen;
    {
      std::lock_guard lock(mutex_);
      RecordedRequest recorded{
          std::string(request.method_string()), std::string(request.target()), {}, request.body()};
      for (const auto& field : request) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // If a header is repeated, the last value stays.
        recorded.headers[name] = std::string(field.value());
      }
      seen = recorded;
      requests_.push_back(std::move(recorded));
      handler = handler_;
    }
    // Called on a copy and without the lock, so a handler may itself call targets() or
    // set_handler(). Its own request is already recorded by then.
    CannedResponse canned = handler(seen);
    std::this_thread::sleep_for(canned.delay);
    http::response<http::string_body> response{static_cast<http::status>(canned.status), 11};
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.keep_alive(false);
    response.body() = canned.body;
    // Sets Content-Length from the body, so it must follow the assignment above.
    response.prepare_payload();
    http::write(socket, response, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
}

}  // namespace pw::test
