#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pw {

struct Listeners {
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors;
  std::uint16_t port = 0;
};

// Listens on every address `host` resolves to (for localhost: 127.0.0.1 and,
// where the host has it, ::1), all on one port; port 0 picks a free one.
// Throws boost::system::system_error when the first address cannot be bound.
Listeners listen_on(const boost::asio::any_io_executor& executor, const std::string& host,
                    std::uint16_t port);

}  // namespace pw
