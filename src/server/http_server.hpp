#pragma once

#include <boost/asio.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pw {

struct HttpServerConfig {
  std::string host = "localhost";
  std::uint16_t port = 8766;  // 0 picks a free port
  std::filesystem::path files_dir;
  std::filesystem::path frontend_dir;
  // The pages of volumes, under /pages/<path>/<index> (<path> as under
  // /files/, the index from 0): the page's image file, or nullopt when the
  // volume has no such page. Called on a thread of its own, never the
  // server's; absent: /pages/ answers 404.
  std::function<std::optional<std::string>(const std::filesystem::path& volume, std::size_t index)>
      volume_page{};
};

// Serves workspace files under /files/ and the static front end, on loopback,
// on an io_context and thread of its own; it never touches the event loop.
// One thread serves all connections: files go out with non-blocking sendfile,
// so no request waits on another, and nothing needs a lock. GET and
// OPTIONS only, one request per connection (HTTP/1.0), files sent straight
// from disk with their length up front.
class HttpServer {
 public:
  explicit HttpServer(HttpServerConfig config);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; false (with the error logged) when the port
  // cannot be bound.
  bool start();
  std::uint16_t port() const { return port_; }
  void stop();

 private:
  HttpServerConfig config_;
  boost::asio::io_context io_{1};
  boost::asio::thread_pool page_workers_{1};  // reads volume pages
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

}  // namespace pw
