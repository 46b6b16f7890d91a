#include "flowbus/os/SocketWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace flowbus::os {

SocketWait::SocketWait() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SocketWait::~SocketWait() {
  if (fd_ >= 0) ::close(fd_);
}

void SocketWait::Wake() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);  // only a counter at its limit refuses, and that wakes too
}

void SocketWait::Wait(int socket, bool write, std::chrono::milliseconds timeout) {
  pollfd fds[] = {{socket, static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0}, {fd_, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0 || (fds[1].revents & POLLIN) == 0) return;
  std::uint64_t count = 0;
  (void)!::read(fd_, &count, sizeof count);  // back to unwoken
}

}  // namespace flowbus::os
