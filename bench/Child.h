#pragma once
// A program started by a benchmark, watched through /proc and stopped with
// SIGTERM when the object dies.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace bench {

class Child {
 public:
  // Starts `argv` with `setEnv` added to this process's environment. When
  // `readyText` is given, waits (up to ten seconds) until the child's standard
  // error has shown it; its standard error is otherwise passed through.
  Child(const std::vector<std::string>& argv,
        const std::vector<std::pair<std::string, std::string>>& setEnv = {},
        const std::string& readyText = "");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Running() const { return pid_ > 0 && ready_; }
  pid_t Pid() const { return pid_; }
  // User plus system time of the child's threads so far.
  double CpuSeconds() const;
  // The child's peak resident set (VmHWM), in KiB; -1 when unknown.
  long PeakRssKiB() const;
  // SIGTERM, then waits for it to end; returns its wait status.
  int Stop();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  int errorPipe_ = -1;
};

// User plus system time of this whole process (all its threads) so far.
double SelfCpuSeconds();

// Voluntary plus involuntary context switches of this process's threads so far.
double SelfContextSwitches();

// Seconds on the monotonic clock.
double Now();

// One measurement line for bench/run: "<name> <value> <unit>".
void Report(const std::string& name, double value, const std::string& unit);

}  // namespace bench
