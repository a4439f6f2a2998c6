/*
 * Serves HTTP from one thread that runs the io_context, with a pool beside it for reading volume
 * pages. Each accepted connection gets a Session, which reads one request header, answers a GET,
 * PUT or OPTIONS and closes. A GET ends in sendfile or in an image held in memory; a PUT streams
 * its body into a temporary file and renames that into place. Sessions refer to the server's
 * configuration and page pool without owning them, so both must outlive the sessions. Stopping
 * ends the event loop first, then waits for its thread and the pool.
 */
#include "server/http_server.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "server/http_routes.hpp"
#include "server/http_upload.hpp"
#include "server/listen.hpp"
#include "server/origin.hpp"

namespace pw {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The request's path, decoded: the query goes first, since "%3F" is a
// name's own "?".
std::string decoded_path(std::string_view target) {
  // Example: "/files/a%3Fb.txt?x=1" is cut to "/files/a%3Fb.txt" and then decoded to
  // "/files/a?b.txt".
  return percent_decode(target.substr(0, target.find('?')));
}

constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(30);
// 1 MiB, or 1048576 bytes: the most one sendfile call is asked to send, and the size of the upload
// buffer.
constexpr std::size_t SEND_BLOCK = 1 << 20;
// A whole upload, up to the largest allowed, over the loopback.
constexpr auto UPLOAD_TIMEOUT = std::chrono::minutes(10);

// Closes a file descriptor when it goes out of scope.
class FileHandle {
 public:
  // Takes ownership. A negative descriptor is accepted, so the result of a failed open can be
  // wrapped first and tested afterwards.
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Two copies would close the same number twice, and the second close could hit a descriptor
  // opened since.
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// These errors mean that the other end has left, which is ordinary, so sending stops without a
// warning about the file.
bool is_client_gone(int error) {
  return error == EPIPE || error == ECONNRESET || error == ECONNABORTED || error == ENOTCONN;
}

// One connection with one request. The steps are awaited one after another from run, so the
// members need no lock; work handed to the page pool touches only the route and the configuration,
// while the session waits for it.
class Session {
 public:
  Session(tcp::socket socket, const HttpServerConfig& config, asio::thread_pool& page_workers)
      : stream_(std::move(socket)), config_(config), page_workers_(page_workers) {
    // Sizes are judged by the routes (an upload's limit answers 413); only
    // an upload's body is ever read.
    parser_.body_limit(boost::none);
  }

  asio::awaitable<void> run() {
    stream_.expires_after(REQUEST_TIMEOUT);  // covers the request and the response header
    auto [ec, size] = co_await http::async_read_header(stream_, buffer_, parser_,
                                                       asio::as_tuple(asio::use_awaitable));
    // Without a readable header there is nothing to answer; the socket closes when the session is
    // destroyed.
    if (ec) co_return;
    const auto& request = parser_.get();
    // Copied out of the parser because an upload moves the parser away, while the log line and the
    // origin headers are still needed for its reply.
    request_line_ = std::string(request.method_string()) + " " + std::string(request.target()) +
                    (request.version() == 10 ? " HTTP/1.0" : " HTTP/1.1");
    origin_ = std::string(request[http::field::origin]);

    if (request.method() == http::verb::options) {
      co_await send_empty(http::status::ok);
    } else if (request.method() == http::verb::put) {
      // The decoded path is a temporary passed by reference. It lives until the whole co_await
      // expression is finished, so the callee may go on using it after it has been suspended.
      co_await receive_upload(decoded_path(request.target()));
    } else if (request.method() != http::verb::get) {
      co_await send_error(http::status::not_implemented,
                          "Unsupported method ('" + std::string(request.method_string()) + "')");
    } else {
      co_await serve_get(decoded_path(request.target()));
    }
    // The client may have closed already, so a failing shutdown is of no interest.
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

 private:
  // HTTP/1.0 without keep-alive: the connection ends with the response, which is why run handles a
  // single request.
  template <class Response>
  void add_common_headers(Response& response) {
    response.version(10);
    response.keep_alive(false);
    response.set(http::field::server, "pagewright");
    response.set(http::field::access_control_allow_methods, "GET, PUT, OPTIONS");
    response.set(http::field::access_control_allow_headers, "Content-Type, X-Overwrite");
    // The origin is echoed only when it is a local one, so a browser lets no other site's page
    // read the reply. Vary tells caches that the reply depends on the origin.
    if (!origin_.empty() && is_local_http_origin(origin_)) {
      response.set(http::field::access_control_allow_origin, origin_);
      response.set(http::field::vary, "Origin");
    }
  }

  // Called before the response is written, so a line tells what was answered, not that it arrived.
  void log_access(unsigned status) { spdlog::info("HTTP \"{}\" {} -", request_line_, status); }

  asio::awaitable<void> send_empty(http::status status) {
    http::response<http::empty_body> response{status, 10};
    add_common_headers(response);
    response.content_length(0);
    log_access(static_cast<unsigned>(status));
    co_await http::async_write(stream_, response, asio::as_tuple(asio::use_awaitable));
  }

  asio::awaitable<void> send_error(http::status status, std::string body) {
    http::response<http::string_body> response{status, 10};
    add_common_headers(response);
    response.set(http::field::content_type, "text/plain");
    response.body() = std::move(body);
    response.prepare_payload();
    log_access(static_cast<unsigned>(status));
    co_await http::async_write(stream_, response, asio::as_tuple(asio::use_awaitable));
  }

  asio::awaitable<void> serve_get(const std::string& target) {
    if (target.starts_with(VOLUME_PAGES_PREFIX)) {
      co_await serve_volume_page(target);
      co_return;
    }
    // The cheap way comes first. When it declines, the full routing below either finds the file or
    // settles the error status.
    if (auto direct = open_workspace_file_directly(target, config_.files_dir)) {
      // The handle lives in the coroutine's frame, so the descriptor stays open across suspensions
      // until the sending is over.
      FileHandle file(direct->fd);
      co_await send_file(file.get(), direct->size, direct->content_type,
                         config_.files_dir / target.substr(std::string_view("/files/").size()));
      co_return;
    }
    HttpRoute route = route_http_get(target, config_.files_dir, config_.frontend_dir);
    if (route.status != 200) {
      co_await send_error(static_cast<http::status>(route.status), std::move(route.error_body));
      co_return;
    }
    FileHandle file(::open(route.file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // The size is taken from the opened file rather than from its path, so it belongs to what is
    // sent. A file that vanished after routing ends up here too.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
      spdlog::warn("HTTP server could not stat {}: {}", route.file.string(), std::strerror(errno));
      co_await send_error(http::status::internal_server_error, "Internal Server Error");
      co_return;
    }
    co_await send_file(file.get(), static_cast<std::uint64_t>(info.st_size), route.content_type,
                       route.file);
  }

  // GET /pages/<path>/<index>: the page is read off this thread, so a PDF
  // page being rendered holds up no other request.
  asio::awaitable<void> serve_volume_page(const std::string& target) {
    VolumePageRoute route = route_volume_page(target, config_.files_dir);
    // Without a page reader configured, a valid address is answered like a missing page.
    if (route.status == 200 && !config_.volume_page) {
      route.status = 404;
      route.error_body = "Not Found";
    }
    if (route.status != 200) {
      co_await send_error(static_cast<http::status>(route.status), std::move(route.error_body));
      co_return;
    }
    const auto& read = config_.volume_page;
    // The references captured here stay valid because this coroutine is suspended, with the route
    // in its frame, until the worker has finished. It then resumes on its own executor, so the
    // stream is not touched from the pool.
    std::optional<std::string> page = co_await asio::co_spawn(
        page_workers_,
        [&read, &route]() -> asio::awaitable<std::optional<std::string>> {
          try {
            co_return read(route.volume, route.index);
          } catch (const std::exception& e) {
            // An unreadable page becomes an empty result and so a 404; an exception let through
            // would end the session without a reply.
            spdlog::warn("Page {} of {} cannot be served: {}", route.index, route.volume.string(),
                         e.what());
            co_return std::nullopt;
          }
        },
        asio::use_awaitable);
    if (!page) {
      stream_.expires_after(REQUEST_TIMEOUT);
      co_await send_error(http::status::not_found, "Not Found");
      co_return;
    }
    // The page may have taken a while to read; the reply gets its own time.
    stream_.expires_after(REQUEST_TIMEOUT);
    http::response<http::string_body> response{http::status::ok, 10};
    add_common_headers(response);
    // A page has no file name of its own to judge by, so its bytes decide the type.
    response.set(http::field::content_type, image_content_type(*page));
    response.body() = std::move(*page);
    response.prepare_payload();
    log_access(200);
    co_await http::async_write(stream_, response, asio::as_tuple(asio::use_awaitable));
  }

  // Beast writes the header alone and sendfile supplies the body, hence the empty body type with
  // the file's full size as content length.
  asio::awaitable<void> send_file(int fd, std::uint64_t size, std::string_view content_type,
                                  const std::filesystem::path& path) {
    http::response<http::empty_body> response{http::status::ok, 10};
    add_common_headers(response);
    response.set(http::field::content_type, content_type);
    response.content_length(size);
    log_access(200);
    // An explicit serializer is what allows the header to be written separately from the body.
    http::response_serializer<http::empty_body> serializer(response);
    auto [ec, written] =
        co_await http::async_write_header(stream_, serializer, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    co_await send_body(fd, size, path);
  }

  // Sends the file with sendfile, waiting whenever the socket is full. A
  // client that goes away ends the response silently.
  asio::awaitable<void> send_body(int fd, std::uint64_t size, const std::filesystem::path& path) {
    auto& socket = stream_.socket();
    // Makes sendfile return EAGAIN on a full socket; a blocking call would hold up the one thread
    // that serves the other connections.
    socket.native_non_blocking(true);
    // sendfile advances the offset itself, so the loop just continues after a success. A file of
    // 2500000 bytes is asked for in blocks of up to 1048576, 1048576 and 402848 bytes.
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < size) {
      const std::size_t block =
          static_cast<std::size_t>(std::min<std::uint64_t>(SEND_BLOCK, size - offset));
      ssize_t sent = ::sendfile(socket.native_handle(), fd, &offset, block);
      if (sent > 0) continue;
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A client that stops reading is dropped after the request timeout.
        asio::steady_timer deadline(socket.get_executor(), REQUEST_TIMEOUT);
        // These calls bypass the stream and with it the stream's own timeout, so the wait needs
        // this timer. It is made anew for each wait and so limits a single stall, not the whole
        // transfer. A cancelled timer reports an error and leaves the socket alone.
        deadline.async_wait([&socket](beast::error_code ec) {
          if (!ec) socket.cancel();
        });
        auto [ec] = co_await socket.async_wait(tcp::socket::wait_write,
                                               asio::as_tuple(asio::use_awaitable));
        deadline.cancel();
        // Reached when the timer cancelled the wait or the connection broke; either way there is
        // no one left to send to.
        if (ec) co_return;
        continue;
      }
      if (sent < 0 && is_client_gone(errno)) co_return;
      // Nothing more to read (the file shrank) or a read error: end short.
      spdlog::warn("HTTP server could not read {}: {}", path.string(),
                   sent == 0 ? "unexpected end of file" : std::strerror(errno));
      co_return;
    }
  }

  // PUT /files/<path>: only from a page of ours (a local http Origin); the
  // body goes to a temporary file that is renamed into place once complete,
  // so a broken upload leaves nothing behind.
  asio::awaitable<void> receive_upload(const std::string& target) {
    // Comes before anything touches the disk. A client that sends no Origin at all is refused as
    // well.
    if (origin_.empty() || !is_local_http_origin(origin_)) {
      co_await send_error(http::status::forbidden, "Uploads are accepted from the workbench only");
      co_return;
    }
    const auto& request = parser_.get();
    const UploadPlan plan = plan_upload(target, config_.files_dir, request["X-Overwrite"] == "1");
    // Zero means that the upload may go ahead; another value is the HTTP status to refuse it with.
    if (plan.status != 0) {
      co_await send_error(static_cast<http::status>(plan.status), plan.reason);
      co_return;
    }
    // Refuses a declared size before any of the body is read. A chunked body declares none and is
    // caught by the parser's limit while reading.
    if (parser_.content_length() && *parser_.content_length() > MAX_UPLOAD_BYTES) {
      co_await send_error(http::status::payload_too_large, "The file is larger than 1 GiB");
      co_return;
    }
    std::error_code ec;
    // The error is not examined here: a folder that could not be made shows when the temporary
    // file is created in it.
    std::filesystem::create_directories(plan.target.parent_path(), ec);
    TemporaryFile file;
    std::string failure;
    try {
      file = create_temporary_beside(plan.target);
    } catch (const std::exception& e) {
      // co_await is not allowed inside a catch block, so the message is carried out and sent
      // afterwards.
      failure = e.what();
    }
    if (!failure.empty()) {
      co_await send_error(http::status::internal_server_error, failure);
      co_return;
    }
    const UploadOutcome outcome = co_await read_body_into(file.fd);
    // The data is flushed before the rename, so that a crash does not leave the final name
    // pointing at unwritten content. The tests run in order, and a body that did not arrive whole
    // skips both calls.
    const bool complete =
        outcome == UploadOutcome::complete && ::fchmod(file.fd, 0644) == 0 && ::fsync(file.fd) == 0;
    ::close(file.fd);
    if (!complete) {
      ::unlink(file.path.c_str());
      // An outcome of complete can still get here when fchmod or fsync failed, and is then
      // answered as a write error.
      if (outcome == UploadOutcome::too_large)
        co_await send_error(http::status::payload_too_large, "The file is larger than 1 GiB");
      else if (outcome == UploadOutcome::write_failed || outcome == UploadOutcome::complete)
        co_await send_error(http::status::internal_server_error, "The file could not be written");
      co_return;  // a client that went away gets no answer
    }
    // Without permission to replace, a file that appeared meanwhile is kept.
    const unsigned flags = plan.replaces ? 0 : RENAME_NOREPLACE;
    // The rename switches the name in one step, so a reader opening the target finds the old file
    // or the whole new one. With RENAME_NOREPLACE an existing target makes it fail with EEXIST,
    // which becomes the 409.
    if (::renameat2(AT_FDCWD, file.path.c_str(), AT_FDCWD, plan.target.c_str(), flags) != 0) {
      // Saved first, because unlink may overwrite errno.
      const int error = errno;
      ::unlink(file.path.c_str());
      if (error == EEXIST)
        co_await send_error(http::status::conflict, "A file with that name exists");
      else
        co_await send_error(http::status::internal_server_error, "The file could not be written");
      co_return;
    }
    // 204 when replacing was permitted, 201 otherwise.
    co_await send_empty(plan.replaces ? http::status::no_content : http::status::created);
  }

  // client_gone stands for any read error other than the size limit, a timeout included.
  enum class UploadOutcome { complete, client_gone, too_large, write_failed };

  asio::awaitable<UploadOutcome> read_body_into(int fd) {
    // Carries the parsed header over into a parser that hands out the body piece by piece. parser_
    // is moved from and must not be used after this; buffer_ must be kept, since it may already
    // hold the first bytes of the body.
    http::request_parser<http::buffer_body> body(std::move(parser_));
    body.body_limit(MAX_UPLOAD_BYTES);
    stream_.expires_after(UPLOAD_TIMEOUT);
    std::vector<char> chunk(SEND_BLOCK);
    while (!body.is_done()) {
      // Set again each round because the parser uses these fields to report its progress.
      // Afterwards size is the space left: with 48576 of 1048576 bytes free, 1000000 bytes have
      // arrived.
      body.get().body().data = chunk.data();
      body.get().body().size = chunk.size();
      auto [ec, ignored] =
          co_await http::async_read(stream_, buffer_, body, asio::as_tuple(asio::use_awaitable));
      // Means that the chunk is full, not that reading failed.
      if (ec == http::error::need_buffer) ec = {};
      if (ec == http::error::body_limit) co_return UploadOutcome::too_large;
      if (ec) co_return UploadOutcome::client_gone;
      const std::size_t size = chunk.size() - body.get().body().size;
      // write may take fewer bytes than offered, so it is repeated from where it stopped.
      for (std::size_t written = 0; written < size;) {
        const ssize_t n = ::write(fd, chunk.data() + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) co_return UploadOutcome::write_failed;
        written += static_cast<std::size_t>(n);
      }
    }
    // Replaces the long upload limit, so the reply is held to the ordinary one.
    stream_.expires_after(REQUEST_TIMEOUT);
    co_return UploadOutcome::complete;
  }

  beast::tcp_stream stream_;
  const HttpServerConfig& config_;
  asio::thread_pool& page_workers_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  std::string request_line_;
  std::string origin_;
};

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const HttpServerConfig& config,
                                  asio::thread_pool& page_workers) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // A closed acceptor ends the loop; any other failed accept concerns one connection, and the
    // loop goes on.
    if (!acceptor.is_open()) co_return;
    if (ec) continue;
    auto executor = socket.get_executor();
    // The lambda below holds the session, and co_spawn keeps that lambda until the coroutine ends,
    // so the session lives exactly as long as it is needed.
    auto session = std::make_shared<Session>(std::move(socket), config, page_workers);
    asio::co_spawn(
        executor, [session]() { return session->run(); },
        [](std::exception_ptr error) {
          if (!error) return;
          try {
            // Rethrowing is the way to reach the message. Handled here, a failed request ends its
            // own connection and does not travel out of the event loop.
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            spdlog::warn("HTTP request failed: {}", e.what());
          }
        });
  }
}

}  // namespace

HttpServer::HttpServer(HttpServerConfig config) : config_(std::move(config)) {
  // Resolved once: every request is checked against these. A folder replaced
  // later by a link elsewhere only makes requests fail, never escape.
  config_.files_dir = resolve_path(config_.files_dir).value_or(config_.files_dir);
  // A folder that cannot be resolved keeps its path as given.
  config_.frontend_dir = resolve_path(config_.frontend_dir).value_or(config_.frontend_dir);
}

HttpServer::~HttpServer() {
  stop();
}

bool HttpServer::start() {
  // sendfile to a connection the client has closed must fail with EPIPE, not
  // end the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    Listeners listeners = listen_on(io_.get_executor(), config_.host, config_.port);
    acceptors_ = std::move(listeners.acceptors);
    port_ = listeners.port;
  } catch (const std::exception& e) {
    spdlog::error("HTTP server failed to start on port {}: {}", config_.port, e.what());
    // Leaves no acceptor behind after a failed start.
    acceptors_.clear();
    return false;
  }
  for (auto& acceptor : acceptors_) {
    // Spawned before the thread starts, since run returns at once when the context has no work.
    // The loops keep references to the acceptors and the configuration, which must stay in place
    // while they run.
    asio::co_spawn(io_, accept_loop(*acceptor, config_, page_workers_), asio::detached);
  }
  spdlog::info(
      "HTTP server listening on http://{}:{} (workspace files under /files/, front end at /)",
      config_.host, port_);
  thread_ = std::thread([this] {
    // Linux allows 15 characters for a thread name, which this one uses up; a longer name would be
    // rejected.
    pthread_setname_np(pthread_self(), "http-image-serv");
    io_.run();
  });
  return true;
}

void HttpServer::stop() {
  // The order matters: once the loop's thread has been joined no session can hand out more page
  // work, and the pool's join then waits for pages still being read, which use the configuration.
  io_.stop();
  if (thread_.joinable()) thread_.join();
  page_workers_.join();
}

}  // namespace pw
