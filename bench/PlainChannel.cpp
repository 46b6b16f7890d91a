/*
 * Measures a pty's terminal side through plain poll, read and write calls. Receive waits up to 100
 * ms for input and then reads it. Send writes the paced stream and then waits for it to drain.
 */
#include "bench/PlainChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace bench {

PlainChannel::~PlainChannel() {
  if (fd_ >= 0) ::close(fd_);
}

bool PlainChannel::Open(const std::string& terminalPath) {
  fd_ = ::open(terminalPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return fd_ >= 0;
}

void PlainChannel::Receive(const TakeBlock& take, const KeepGoing& more) {
  std::vector<char> buffer(64 * 1024);
  while (more()) {
    // poll only bounds the wait when the line is quiet; the read itself blocks.
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms timeout means `more` is asked at least every 100 ms while the line is quiet, as
    // Channel requires.
    if (::poll(&p, 1, 100) != 1) continue;
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) take(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::size_t PlainChannel::Send(const Pattern& pattern, const KeepGoing& more, const Allowance& allowed) {
  std::size_t sent = 0;
  while (more()) {
    const std::size_t chunk = NextChunk(sent, 16 * 1024, allowed);
    if (chunk == 0) continue;
    const ssize_t n = ::write(fd_, pattern.At(sent), chunk);
    // A failed or empty write leaves `sent` unchanged, and the loop tries again.
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  ::tcdrain(fd_);
  return sent;
}

}  // namespace bench
