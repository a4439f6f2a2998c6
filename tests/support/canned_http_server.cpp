#include "support/canned_http_server.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace pw::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

CannedHttpServer::CannedHttpServer(Handler handler)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      handler_(std::move(handler)) {
  thread_ = std::thread([this] { serve(); });
}

CannedHttpServer::~CannedHttpServer() {
  // A blocking accept does not notice a close: wake it with one last connection.
  stopping_ = true;
  boost::system::error_code ec;
  tcp::socket wake(io_);
  wake.connect(acceptor_.local_endpoint(), ec);
  thread_.join();
}

std::string CannedHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
}

std::vector<std::string> CannedHttpServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void CannedHttpServer::set_handler(Handler handler) {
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
    if (ec) continue;
    const auto& request = parser.get();
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      targets_.emplace_back(request.target());
      handler = handler_;
    }
    CannedResponse canned = handler(std::string(request.target()));
    std::this_thread::sleep_for(canned.delay);
    http::response<http::string_body> response{static_cast<http::status>(canned.status), 11};
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.keep_alive(false);
    response.body() = canned.body;
    response.prepare_payload();
    http::write(socket, response, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
}

}  // namespace pw::test
