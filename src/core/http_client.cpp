/*
 * Sends blocking HTTP requests, each client over one reused libcurl handle, and lends clients to
 * several threads through a pool. get and post_with set what their kind of request needs on the
 * handle, then both call perform, which sets the shared options, runs the transfer and turns
 * libcurl's failures into exceptions. Options stay on the handle between calls, so each kind of
 * request must set again what the other one changes. The pool's mutex guards its idle list and
 * closed flag, not the transfers.
 */
#include "core/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

namespace pw {

namespace {

// libcurl may deliver a body in several pieces, hence the append; returning anything but the full
// byte count would abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string escape(CURL* curl, const std::string& text) {
  char* escaped = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  static std::once_flag global_init;
  // Clients can be created on several threads at once; call_once lets one initialise libcurl while
  // the others wait.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_ = curl_easy_init();
  if (!curl_) throw std::runtime_error("could not create an HTTP client");
}

HttpClient::~HttpClient() {
  curl_easy_cleanup(static_cast<CURL*>(curl_));
}

HttpResponse HttpClient::perform(const std::string& url, std::chrono::milliseconds connect_timeout,
                                 std::chrono::milliseconds total_timeout) {
  CURL* curl = static_cast<CURL*>(curl_);
  HttpResponse response;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // URLs may come from settings: never let one reach files or other protocols.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
  if (!options_.user_agent.empty())
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  // The handle keeps this pointer after the call has ended, so it must be set anew before each
  // transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  CURLcode result = curl_easy_perform(curl);
  if (result == CURLE_OPERATION_TIMEDOUT) throw HttpTimeoutError(curl_easy_strerror(result));
  if (result != CURLE_OK) throw HttpTransportError(curl_easy_strerror(result));
  // A 404 or 500 also ends up here as a normal response: only transport failures throw, so callers
  // must check the status.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

HttpResponse HttpClient::get(const std::string& url) {
  CURL* curl = static_cast<CURL*>(curl_);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  return perform(url, options_.connect_timeout, options_.total_timeout);
}

HttpResponse HttpClient::post(const std::string& url, const std::vector<std::string>& headers,
                              const std::string& body) {
  return post_with(url, headers, body, options_.connect_timeout, options_.total_timeout);
}

HttpResponse HttpClient::post(const std::string& url, const std::vector<std::string>& headers,
                              const std::string& body, std::chrono::milliseconds timeout) {
  return post_with(url, headers, body, timeout, timeout);
}

HttpResponse HttpClient::post_with(const std::string& url, const std::vector<std::string>& headers,
                                   const std::string& body,
                                   std::chrono::milliseconds connect_timeout,
                                   std::chrono::milliseconds total_timeout) {
  CURL* curl = static_cast<CURL*>(curl_);
  // Frees the list on every way out, exceptions included. It is declared before `reset` and so
  // destroyed after it: the handle lets go of the list before the list is freed.
  struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
  } header_list;
  for (const auto& header : headers) {
    // On failure the append returns null and leaves the old list intact, so the result is checked
    // before it replaces the owned pointer.
    curl_slist* grown = curl_slist_append(header_list.list, header.c_str());
    if (!grown) throw std::bad_alloc();
    header_list.list = grown;
  }
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // The explicit size lets the body contain NUL bytes. libcurl does not copy the body, which must
  // therefore outlive the transfer.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.list);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  struct Reset {
    CURL* curl;
    // The header list and body die with this call; the handle must not keep them.
    ~Reset() {
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    }
  } reset{curl};
  return perform(url, connect_timeout, total_timeout);
}

// The first separator is always '?', so `base` must not have a query yet: the pairs (a, "1 2") and
// (b, "c") add "?a=1%202&b=c".
std::string HttpClient::with_query(const std::string& base,
                                   const std::vector<std::pair<std::string, std::string>>& query) {
  CURL* curl = curl_easy_init();
  std::string url = base;
  char separator = '?';
  for (const auto& [name, value] : query) {
    url += separator;
    url += escape(curl, name) + "=" + escape(curl, value);
    separator = '&';
  }
  curl_easy_cleanup(curl);
  return url;
}

HttpClientPool::HttpClientPool(HttpClientOptions options, std::size_t max_idle)
    : options_(std::move(options)), max_idle_(max_idle) {}

HttpClientPool::Lease HttpClientPool::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<HttpClient> client = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(client));
    }
  }
  return Lease(this, std::make_unique<HttpClient>(options_));
}

void HttpClientPool::close() {
  // Declared outside the locked block, so the clients are destroyed, and their connections closed,
  // after the mutex is released.
  std::vector<std::unique_ptr<HttpClient>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(idle_);
  }
}

// The pool must outlive its leases. A client that is not taken back, because the pool is closed or
// already holds max_idle_ clients, is destroyed with the member, after the lock is gone.
HttpClientPool::Lease::~Lease() {
  if (!client_) return;  // moved from
  std::lock_guard lock(pool_->mutex_);
  if (!pool_->closed_ && pool_->idle_.size() < pool_->max_idle_)
    pool_->idle_.push_back(std::move(client_));
}

}  // namespace pw
