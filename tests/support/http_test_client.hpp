#pragma once

#include <map>
#include <string>
#include <vector>

namespace pw::test {

struct HttpReply {
  long status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// One blocking request with libcurl. The target is sent as written (no
// normalisation of "..").
HttpReply http_request(const std::string& method, const std::string& url,
                       const std::vector<std::string>& headers = {},
                       const std::string* body = nullptr);

}  // namespace pw::test
