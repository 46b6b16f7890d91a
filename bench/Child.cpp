/*
 * Starts a program with posix_spawn, with an adjusted environment, and can wait on a pipe for a
 * ready text on its standard error. It reads the program's CPU time and peak memory from /proc and
 * ends it with SIGTERM and waitpid. Free helpers measure this process's own CPU time and context
 * switches, read a monotonic clock and print report lines. Stop resets pid_ and errorPipe_ to -1,
 * so the destructor's own call to Stop does nothing after an explicit one.
 */
#include "bench/Child.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace bench {
namespace {

// Drops each inherited entry whose text starts with a given name plus '=', then appends each pair;
// PATH=/bin with {PATH, x} becomes PATH=x.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& setEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : setEnv) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : setEnv) env.push_back(std::string(name).append("=").append(value));
  return env;
}

// Points into `strings`, which must outlive the result and stay unchanged; the trailing null ends
// the list, as posix_spawn requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads the child's standard error until `text` shows up; passes it on.
bool AwaitText(int fd, const std::string& text) {
  std::string seen;
  // One deadline covers the whole wait, not each read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The timeout is recomputed on each pass, so the total wait stays within the deadline.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // End of file or a read error ends the wait unready.
    if (n <= 0) return false;
    // Text split across reads still matches because all output is kept.
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv,
             const std::vector<std::pair<std::string, std::string>>& setEnv, const std::string& readyText) {
  // Copies are needed because Pointers requires writable strings that live through the spawn.
  std::vector<std::string> args = argv, env = EnvironmentWith(setEnv);
  std::vector<char*> argp = Pointers(args), envp = Pointers(env);
  int err[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!readyText.empty() && ::pipe(err) == 0) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // argp[0] is used as a path and is not searched for on PATH.
  if (posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end, so end of file arrives once the child's copy closes.
  if (err[1] >= 0) ::close(err[1]);
  ready_ = pid_ > 0 && (readyText.empty() || AwaitText(err[0], readyText));
  errorPipe_ = err[0];  // kept open until Stop, so that later messages do not raise SIGPIPE
}

Child::~Child() { Stop(); }

double Child::CpuSeconds() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name may itself contain ')', so the last one ends it.
  const auto afterName = line.rfind(')');
  if (afterName == std::string::npos) return -1;
  // Skipping ") " leaves field 3 first, so i counts the stat fields.
  std::istringstream fields(line.substr(afterName + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // Fields 14 and 15 are clock ticks: 250 ticks at 100 per second gives 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long Child::PeakRssKiB() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int Child::Stop() {
  // The child never started or is already stopped; only the pipe is closed.
  if (pid_ <= 0) {
    if (errorPipe_ >= 0) ::close(errorPipe_);
    errorPipe_ = -1;
    return 0;
  }
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Resetting makes any later Stop return 0 at once.
  pid_ = -1;
  if (errorPipe_ >= 0) ::close(errorPipe_);
  errorPipe_ = -1;
  return status;
}

// RUSAGE_SELF counts all threads of this process but not its children.
double SelfCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double SelfContextSwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw) + static_cast<double>(usage.ru_nivcsw);
}

double Now() {
  // The clock's epoch is unspecified, so only differences between calls mean anything.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Report(const std::string& name, double value, const std::string& unit) {
  std::printf("%s %.9g %s\n", name.c_str(), value, unit.c_str());
  // Each line reaches a reader of a pipe as soon as it is printed.
  std::fflush(stdout);
}

}  // namespace bench
