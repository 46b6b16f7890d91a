/*
 * Opens a pseudo-terminal master, unlocks it, opens the terminal side by its name and sets
 * COMPORT_COM<n> to that name for as long as the object lives. SendAll and Receive work on the
 * non-blocking master and wait with poll. HangUp closes the master so the terminal side sees the
 * far end go away. A failure in the constructor leaves a descriptor at -1, which Ok reports.
 */
#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace test_support {
namespace {

constexpr int kQuietMs = 10000;  // generous: the machine may be loaded

}  // namespace

PtyPair::PtyPair(int comNumber) : comNumber_(comNumber) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // On failure the terminal side is not opened and the variable is not set; unsetenv in the
  // destructor still does no harm.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
  terminalPath_ = ::ptsname(master_);
  terminal_ = ::open(terminalPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ::setenv(Variable().c_str(), terminalPath_.c_str(), 1);
}

PtyPair::~PtyPair() {
  ::unsetenv(Variable().c_str());
  HangUp();
  if (terminal_ >= 0) ::close(terminal_);
}

void PtyPair::HangUp() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

bool PtyPair::SendAll(const std::vector<std::uint8_t>& bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd fd{master_, POLLOUT, 0};
    // Nothing writable within kQuietMs (10 s) ends the send with false, even if some bytes already
    // went out.
    if (::poll(&fd, 1, kQuietMs) <= 0) return false;
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    // The master is non-blocking, so EAGAIN and EINTR only mean trying again; any other error
    // gives up.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<std::uint8_t> PtyPair::Receive(std::size_t count) const {
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < count) {
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, kQuietMs) <= 0) break;
    std::uint8_t chunk[4096];
    // Each read is capped at the bytes still wanted, so no more than `count` are ever returned.
    const ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

}  // namespace test_support
