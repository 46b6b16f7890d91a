#pragma once
// The few operating-system calls flowbus makes itself, each with its failure
// as plain words. Nothing else in flowbus includes POSIX headers.

#include <chrono>
#include <optional>
#include <string>

namespace flowbus::os {

bool IsTerminal(int fd);  // 0 stdin, 1 stdout, 2 stderr

// SIGINT and SIGTERM: blocked in every thread started after Install (so the
// port's and the broker client's threads never see them), noticed between
// exchanges and in the waits below.
namespace stop {
void Install();
int Pending();  // the signal that asked for a stop, 0 if none yet
// Sleeps until `deadline` or a stop signal; false if a signal came.
bool WaitUntil(std::chrono::steady_clock::time_point deadline);
// Reads one line from stdin; nothing at end of input or on a stop signal.
std::optional<std::string> ReadLine();
}  // namespace stop

}  // namespace flowbus::os
