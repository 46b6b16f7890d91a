#pragma once
// The real path for the reliability tests (test-only POSIX code): bussim on a
// pseudo-terminal in its own process, a TCommPort with the programs' settings, and sleeps that keep
// the programs' pacing at a tenth of its length (bussim answers at once with
// --fast).

#include <chrono>
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include "busproto/BusLink.h"
#include "commport/CommPort.h"
#include "tests/reliability/ProcessSample.h"

namespace reliability {

inline constexpr int kBussimStartMs = 20000;  // generous: the machine may be loaded

// bussim in a child process, started with posix_spawn (a fork from a
// threaded, sanitized test process is not safe everywhere).
class Bussim {
 public:
  Bussim(const QString& link, const QString& devices, bool fast) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    output_ = out[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<std::string> args{BUSSIM_PATH, "--link", link.toStdString(), "--devices", devices.toStdString()};
    if (fast) args.emplace_back("--fast");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, BUSSIM_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
  }
  ~Bussim() {
    Stop();
    if (output_ >= 0) close(output_);
  }
  Bussim(const Bussim&) = delete;
  Bussim& operator=(const Bussim&) = delete;

  // Waits until it says it serves, or gives up.
  bool WaitUntilServing() {
    QDeadlineTimer deadline(kBussimStartMs);
    while (pid_ > 0 && !messages_.contains("addresses")) {
      pollfd fd{output_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(deadline.remainingTime())) <= 0) return false;
      char chunk[512];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n <= 0) return false;
      messages_ += QString::fromUtf8(chunk, static_cast<int>(n));
    }
    return pid_ > 0;
  }
  // Ends it as Ctrl+C would: it closes its side of the terminal, which is
  // what unplugging the converter looks like to the port.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    QDeadlineTimer deadline(kBussimStartMs);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (deadline.hasExpired()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  const QString& Messages() const { return messages_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  QString messages_;
};

// A device file and the link bussim serves it on, in a temporary directory.
class BusDirectory {
 public:
  explicit BusDirectory(const char* devices) {
    QFile file(Devices());
    if (file.open(QIODevice::WriteOnly)) file.write(devices);
    qputenv("COMPORT_COM1", Link().toUtf8());
  }
  ~BusDirectory() { qunsetenv("COMPORT_COM1"); }
  QString Link() const { return dir_.filePath("com1"); }
  QString Devices() const { return dir_.filePath("bus.txt"); }
  std::unique_ptr<Bussim> Start(bool fast = true) const { return std::make_unique<Bussim>(Link(), Devices(), fast); }

 private:
  QTemporaryDir dir_;
};

// A port set up as both programs set up CommPort1.
inline std::unique_ptr<TCommPort> ProgramPort() {
  auto port = std::make_unique<TCommPort>(nullptr);
  port->SetComNumber(1);
  port->SetIBuffSize(2048);
  port->SetOBuffSize(4096);
  port->SetBaudRate(cbr1200);
  port->SetDataBits(8);
  port->SetMonitorEvents({evRxChar, evTxEmpty, evCTS, evDSR, evRlsd, evBreak, evError, evRing});
  return port;
}

// Real sleeps of a tenth of the asked time, but waits for an answer (the
// only sleeps of 400 ms or more) of at least 100 ms, so that an answer is
// caught on a loaded machine too. Before each sleep a test may step in.
class TenthSleeper : public busproto::Sleeper {
 public:
  void Sleep(unsigned milliseconds) override {
    ++sleeps;
    if (beforeSleep) beforeSleep(sleeps);
    const unsigned tenth = milliseconds / 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds >= 400 ? std::max(tenth, 100u) : tenth));
  }
  std::function<void(long sleepNumber)> beforeSleep;
  long sleeps = 0;
};

}  // namespace reliability
