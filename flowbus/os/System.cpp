#include "flowbus/os/System.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/timex.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

namespace flowbus::os {
namespace {

std::atomic<int> stopSignal{0};
int wakeRead = -1, wakeWrite = -1;  // readable once a stop was asked for
bool errIsJournal = false;          // set by Install, before the signal thread reads it

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

timespec ToTimespec(std::chrono::nanoseconds d) {
  if (d < std::chrono::nanoseconds::zero()) d = std::chrono::nanoseconds::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((d - seconds).count())};
}

// Ends the process by `signal` without touching the standard streams: the
// thread that would have to let go of them may be the one that is stuck.
[[noreturn]] void DieNow(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);  // pending for this thread alone, so the signal thread cannot take it
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signal);  // not reached
}

// The stop did not end: what is stuck may be a write to a reader that
// stopped reading, so the streams are not flushed and the last word is
// written only if it cannot block.
[[noreturn]] void EndAtOnce(int first, const char* priority, const char* why) {
  const std::string text =
      std::string(errIsJournal ? priority : "") + "flowbus: " + why + "; ending at once\n";
  pollfd err{2, POLLOUT, 0};
  if (::poll(&err, 1, 0) == 1 && (err.revents & POLLOUT) != 0) {
    [[maybe_unused]] const ssize_t n = ::write(2, text.data(), text.size());
  }
  DieNow(first);
}

// The signal thread: the first signal asks for a stop; a second one, or the
// bound passing, ends the process.
void TakeSignals() {
  const sigset_t set = StopSet();
  int first = 0;
  while (first == 0) {
    const int number = sigwaitinfo(&set, nullptr);
    if (number > 0) first = number;
  }
  stopSignal.store(first);
  const char one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &one, 1);
  const auto until = std::chrono::steady_clock::now() + stop::kStopBound;
  for (;;) {
    const timespec left = ToTimespec(until - std::chrono::steady_clock::now());
    const int number = sigtimedwait(&set, nullptr, &left);
    // A second signal was asked for (a warning); a stop that overran its bound is an error.
    if (number > 0) EndAtOnce(first, "<4>", "a second signal during the stop");
    if (number < 0 && errno == EAGAIN) EndAtOnce(first, "<3>", "the stop took too long");
  }
}

// Waits for `fds` (with the wake pipe added last) until `timeout` (null: no
// limit); false when a stop was asked for.
bool PollWithStop(std::vector<pollfd>& fds, const timespec* timeout) {
  fds.push_back(pollfd{wakeRead, POLLIN, 0});
  for (;;) {
    if (stopSignal.load() != 0) return false;
    const int ready = ppoll(fds.data(), fds.size(), timeout, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    fds.pop_back();
    return stopSignal.load() == 0;
  }
}

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool ErrIsJournal() {
  const char* stream =
      ::getenv("JOURNAL_STREAM");  // NOLINT(concurrency-mt-unsafe): read before threads write it
  if (stream == nullptr) return false;
  std::uintmax_t device = 0, inode = 0;
  if (std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) != 2) return false;
  struct stat st {};
  return ::fstat(2, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

std::variant<bool, std::string> ClockSynchronised() {
  timex state{};  // modes 0: only read
  const int clock = ::ntp_adjtime(&state);
  if (clock < 0) return std::generic_category().message(errno);
  return clock != TIME_ERROR && (state.status & STA_UNSYNC) == 0;
}

namespace stop {

void Install() {
  errIsJournal = ErrIsJournal();
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);  // a file size limit is a failed write, kept and reported
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];
  }
  std::thread(TakeSignals).detach();
}

int Pending() { return stopSignal.load(); }

Wake WaitUntil(std::chrono::system_clock::time_point until) {
  const int timer = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
  if (timer < 0) {  // no timer: wait by the monotonic clock instead
    const auto left = until - std::chrono::system_clock::now();
    return WaitFor(std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(left))
               ? Wake::kReached
               : Wake::kStopped;
  }
  itimerspec at{};
  at.it_value = ToTimespec(until.time_since_epoch());
  if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0) at.it_value.tv_nsec = 1;
  Wake wake = Wake::kReached;
  if (::timerfd_settime(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &at, nullptr) == 0) {
    std::vector<pollfd> fds{pollfd{timer, POLLIN, 0}};
    if (!PollWithStop(fds, nullptr)) {
      wake = Wake::kStopped;
    } else {
      std::uint64_t expirations = 0;
      const ssize_t n = ::read(timer, &expirations, sizeof expirations);
      if (n < 0 && errno == ECANCELED) wake = Wake::kClockSet;
    }
  }
  ::close(timer);
  return wake;
}

bool WaitFor(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return Pending() == 0;
    const timespec timeout = ToTimespec(left);
    std::vector<pollfd> fds;
    if (!PollWithStop(fds, &timeout)) return false;
  }
}

std::optional<std::string> ReadLine() {
  std::string line;
  for (;;) {
    std::vector<pollfd> fds{pollfd{0, POLLIN, 0}};
    if (!PollWithStop(fds, nullptr)) return std::nullopt;
    char c = 0;
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
    if (c == '\n') return line;
    line += c;
  }
}

void DieBy(int signal) {
  std::cout.flush();
  std::cerr.flush();
  DieNow(signal);
}

}  // namespace stop
}  // namespace flowbus::os
