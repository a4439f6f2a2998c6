/*
 * Judges an origin by its text alone, without looking up a name: the scheme is taken off, the port
 * checked and the host compared, ignoring case.
 */
#include "server/origin.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace pw {

bool is_local_http_origin(std::string_view origin) {
  constexpr std::string_view scheme = "http://";
  if (origin.size() < scheme.size() ||
      !std::equal(scheme.begin(), scheme.end(), origin.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
    return false;
  std::string_view rest = origin.substr(scheme.size());
  // "localhost:3000" splits into "localhost" and "3000"; "localhost:" is refused for its empty
  // port. "[::1]:3000" is cut at its first colon and refused, as the port part is not all digits.
  std::string_view host = rest.substr(0, rest.find(':'));
  std::string_view port = rest.size() > host.size() ? rest.substr(host.size() + 1) : "";
  if (rest.size() > host.size() &&
      (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) {
         return std::isdigit(static_cast<unsigned char>(c));
       })))
    return false;
  std::string lowered(host);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered == "localhost" || lowered == "127.0.0.1";
}

}  // namespace pw
