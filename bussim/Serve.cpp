/*
 * Runs the simulator's event loop. Each pass sleeps in ppoll until the pty has input, the stop
 * descriptor becomes readable or the responder's next byte falls due. It then feeds what was read
 * to the responder and writes every byte due by now. All times are measured from `start` as a
 * Duration, so the loop and the responder's schedule share one clock.
 */
#include "bussim/Serve.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace bussim {
namespace {

// Turns an absolute due time into a relative ppoll timeout. No due time means wait without limit,
// and a time already past gives zero. The split treats a count as microseconds: 1,500,000 becomes
// 1 s and 500,000,000 ns.
std::optional<timespec> Timeout(std::optional<Duration> due, Duration now) {
  if (!due) return std::nullopt;
  const auto wait = std::max(Duration{0}, *due - now);
  return timespec{static_cast<time_t>(wait.count() / 1000000),
                  static_cast<long>(wait.count() % 1000000 * 1000)};
}

}  // namespace

std::string Serve(const Pty& pty, Responder& responder, int stopFd,
                  std::chrono::steady_clock::time_point start) {
  const auto now = [&] {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
  };
  for (;;) {
    pollfd fds[] = {{pty.Master(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    const auto timeout = Timeout(responder.NextDue(), now());
    // EINTR is not an error: revents stay zero, so the loop just recomputes the timeout and waits
    // again.
    if (::ppoll(fds, 2, timeout ? &*timeout : nullptr, nullptr) < 0 && errno != EINTR)
      return std::string("waiting on the pseudo-terminal failed: ") + std::generic_category().message(errno);
    // A stop wins over pending input and due bytes, which are left unsent.
    if (fds[1].revents != 0) return "";
    if (fds[0].revents & POLLIN) {
      std::uint8_t buffer[256];
      const ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
      if (n > 0) responder.Heard({buffer, static_cast<std::size_t>(n)}, now());
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      return "the pseudo-terminal was closed";  // cannot happen while we hold its terminal side
    }
    // Asked after any read, so the noise and other-master requests due by now are scheduled and
    // sent in the same pass.
    const auto due = responder.TakeDue(now());
    // A full terminal queue (nobody reading) drops the answer, like a line nobody listens to.
    if (!due.empty() && ::write(pty.Master(), due.data(), due.size()) < 0 && errno != EAGAIN)
      return std::string("writing to the pseudo-terminal failed: ") + std::generic_category().message(errno);
  }
}

}  // namespace bussim
