#pragma once
// The addresses a broker's host name stands for.

#include <string>
#include <vector>

namespace flowbus::os {

struct Addresses {
  std::vector<std::string> numeric;  // in the order the resolver prefers, each once
  std::string error;                 // why there are none, in plain words
};

// IPv4 and IPv6 addresses of `host` (a name or an address) for a TCP connection.
Addresses Resolve(const std::string& host);

}  // namespace flowbus::os
