#include "flowbus/os/System.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace flowbus::os {
namespace {

std::atomic<int> stopSignal{0};

void NoteSignal(int number) {
  int none = 0;
  stopSignal.compare_exchange_strong(none, number);
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The mask in force while waiting: everything as now but the stop signals.
sigset_t WaitingMask() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  sigdelset(&mask, SIGINT);
  sigdelset(&mask, SIGTERM);
  return mask;
}

timespec ToTimespec(std::chrono::nanoseconds d) {
  if (d < std::chrono::nanoseconds::zero()) d = std::chrono::nanoseconds::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((d - seconds).count())};
}

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

namespace stop {

void Install() {
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int Pending() {
  if (const int number = stopSignal.load()) return number;
  const sigset_t set = StopSet();
  sigset_t pending;
  if (sigpending(&pending) == 0 && (sigismember(&pending, SIGINT) || sigismember(&pending, SIGTERM))) {
    const timespec now{0, 0};
    const int number = sigtimedwait(&set, nullptr, &now);
    if (number > 0) NoteSignal(number);
  }
  return stopSignal.load();
}

bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
  const sigset_t mask = WaitingMask();
  while (Pending() == 0) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return true;
    const timespec timeout = ToTimespec(left);
    ppoll(nullptr, 0, &timeout, &mask);  // a stop signal ends it early through NoteSignal
  }
  return false;
}

std::optional<std::string> ReadLine() {
  const sigset_t mask = WaitingMask();
  std::string line;
  for (;;) {
    if (Pending() != 0) return std::nullopt;
    pollfd in{0, POLLIN, 0};
    const int ready = ppoll(&in, 1, nullptr, &mask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    char c = 0;
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace stop
}  // namespace flowbus::os
