#pragma once
// A wait for a socket that another thread can cut short: the broker client's
// thread sleeps while nothing happens and still sees a new reading or a stop
// at once.

#include <chrono>

namespace flowbus::os {

class SocketWait {
 public:
  SocketWait();
  ~SocketWait();
  SocketWait(const SocketWait&) = delete;
  SocketWait& operator=(const SocketWait&) = delete;

  // False when the system gave no means to be woken (out of descriptors):
  // then only the socket and the time end a wait.
  bool Wakeable() const { return fd_ >= 0; }
  // From any thread: the wait under way, or else the next one, ends at once.
  void Wake();
  // Until `socket` can be read (or written, with `write`), a Wake, or the
  // end of `timeout`; a socket below 0 is not waited for.
  void Wait(int socket, bool write, std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;  // an eventfd, readable once woken
};

}  // namespace flowbus::os
