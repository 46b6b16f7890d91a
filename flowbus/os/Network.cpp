/*
 * Resolves a host with getaddrinfo for stream sockets of any family and turns each result into
 * numeric text with getnameinfo, dropping repeats while keeping the resolver's order.
 */
#include "flowbus/os/Network.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

namespace flowbus::os {

Addresses Resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  Addresses addresses;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    // The cause of EAI_SYSTEM lies in errno, so a fixed phrase is used for it.
    addresses.error = rc == EAI_SYSTEM ? "name lookup failed" : ::gai_strerror(rc);
    return addresses;
  }
  for (const addrinfo* a = found; a; a = a->ai_next) {
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    if (std::find(addresses.numeric.begin(), addresses.numeric.end(), text) == addresses.numeric.end())
      addresses.numeric.emplace_back(text);
  }
  ::freeaddrinfo(found);
  // A lookup that succeeds but yields nothing printable still reports an error.
  if (addresses.numeric.empty()) addresses.error = "no address";
  return addresses;
}

}  // namespace flowbus::os
