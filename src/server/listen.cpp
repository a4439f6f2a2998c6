/*
 * Resolves a host name and opens one listening acceptor per distinct address, all sharing a port.
 * Resolving blocks the calling thread and throws on failure. Accepting connections is left to the
 * caller, who owns the acceptors.
 */
#include "server/listen.hpp"

#include <algorithm>
#include <boost/asio.hpp>

namespace pw {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Listeners listen_on(const asio::any_io_executor& executor, const std::string& host,
                    std::uint16_t port) {
  tcp::resolver resolver(executor);
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : resolver.resolve(host, std::to_string(port), tcp::resolver::passive)) {
    if (std::find(endpoints.begin(), endpoints.end(), entry.endpoint()) == endpoints.end())
      endpoints.push_back(entry.endpoint());
  }
  // IPv4 first, so that port 0 is chosen there and reused for IPv6.
  std::stable_partition(endpoints.begin(), endpoints.end(),
                        [](const tcp::endpoint& e) { return e.address().is_v4(); });
  Listeners listeners;
  listeners.port = port;
  for (auto endpoint : endpoints) {
    // With port 0 the first bind may get 50123, say; the later addresses then ask for 50123
    // instead of a free port of their own.
    if (!listeners.acceptors.empty()) endpoint.port(listeners.port);
    auto acceptor = std::make_unique<tcp::acceptor>(executor);
    boost::system::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    // Keeps an IPv6 wildcard socket from claiming the IPv4 side of the port as well.
    if (!ec && endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      // An extra address (IPv6 on a host without it) is optional; the first is not.
      if (listeners.acceptors.empty()) throw boost::system::system_error(ec);
      continue;
    }
    listeners.port = acceptor->local_endpoint().port();
    listeners.acceptors.push_back(std::move(acceptor));
  }
  // Reached without acceptors only when the resolver gave no endpoints: a failure on the first one
  // throws above.
  if (listeners.acceptors.empty()) throw boost::system::system_error(asio::error::host_not_found);
  return listeners;
}

}  // namespace pw
