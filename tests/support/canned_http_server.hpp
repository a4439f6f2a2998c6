#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <map>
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

// A request as the server received it; header names in lower case.
struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;
  std::string body;
};

// An HTTP server on 127.0.0.1 that answers every request with what the
// handler returns for its target (or for the whole request), and records the
// requests it was sent. Requests are served one at a time.
class CannedHttpServer {
 public:
  using Handler = std::function<CannedResponse(const std::string& target)>;
  using RequestHandler = std::function<CannedResponse(const RecordedRequest& request)>;

  explicit CannedHttpServer(Handler handler);
  explicit CannedHttpServer(RequestHandler handler);
  ~CannedHttpServer();
  CannedHttpServer(const CannedHttpServer&) = delete;
  CannedHttpServer& operator=(const CannedHttpServer&) = delete;

  std::string base_url() const;
  std::vector<std::string> targets() const;
  std::vector<RecordedRequest> requests() const;
  void set_handler(Handler handler);
  void set_handler(RequestHandler handler);

 private:
  static RequestHandler by_target(Handler handler);
  void serve();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  mutable std::mutex mutex_;
  RequestHandler handler_;
  std::vector<RecordedRequest> requests_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace pw::test
