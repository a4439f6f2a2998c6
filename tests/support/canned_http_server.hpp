#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pw::test {

struct CannedResponse {
  unsigned status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // before answering
};

// An HTTP server on 127.0.0.1 that answers every request with what the
// handler returns for its target, and records the targets it was asked for.
class CannedHttpServer {
 public:
  using Handler = std::function<CannedResponse(const std::string& target)>;

  explicit CannedHttpServer(Handler handler);
  ~CannedHttpServer();
  CannedHttpServer(const CannedHttpServer&) = delete;
  CannedHttpServer& operator=(const CannedHttpServer&) = delete;

  std::string base_url() const;
  std::vector<std::string> targets() const;
  void set_handler(Handler handler);

 private:
  void serve();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<std::string> targets_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace pw::test
