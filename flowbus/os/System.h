#pragma once
// The few operating-system calls flowbus makes itself, each with its failure
// as plain words. Nothing else in flowbus includes POSIX headers.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace flowbus::os {

bool IsTerminal(int fd);  // 0 stdin, 1 stdout, 2 stderr

// Whether standard error is the journal's stream (JOURNAL_STREAM names it).
bool ErrIsJournal();

// Whether the system clock is synchronised to a time source, as the kernel
// keeps it for the time services (adjtimex: not when it says TIME_ERROR or
// STA_UNSYNC); or why the system will not say (a service's system call filter
// may refuse the call).
std::variant<bool, std::string> ClockSynchronised();

// SIGINT and SIGTERM: blocked in every thread and taken by a thread of their
// own (started by Install, before any other), so the port's and the broker
// client's threads never see them and no blocking call can hold them up. The
// first asks for a stop, noticed between exchanges and in the waits below. A
// second one, or a stop still not done after `kStopBound`, ends the process
// by the first signal at once. The port is not touched from the signal
// thread: its descriptor closes with the process, and the line settings ask
// the kernel to lower RTS at that close.
// SIGPIPE and SIGXFSZ are ignored: a reader that went away or a file size
// limit is a failed write, not the end.
namespace stop {
inline constexpr std::chrono::seconds kStopBound{20};

void Install();
int Pending();  // the signal that asked for a stop, 0 if none yet

enum class Wake { kReached, kStopped, kClockSet };
// Sleeps until the wall clock reaches `until`, a stop signal, or the wall
// clock being set (forward or back) while waiting.
Wake WaitUntil(std::chrono::system_clock::time_point until);
// Sleeps until `deadline` or a stop signal; false if a signal came.
bool WaitFor(std::chrono::steady_clock::time_point deadline);
// Reads one line from stdin; nothing at end of input or on a stop signal.
std::optional<std::string> ReadLine();

// Flushes the standard streams and ends the process by `signal`, so that a
// shell sees 128+signal and a service manager a stop by that signal.
[[noreturn]] void DieBy(int signal);
}  // namespace stop

}  // namespace flowbus::os
