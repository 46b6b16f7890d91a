// bussim: flow meters on a simulated RS-485 bus behind a pseudo-terminal.

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "bussim/DeviceFile.h"
#include "bussim/Options.h"
#include "bussim/Pty.h"
#include "bussim/Responder.h"
#include "bussim/Serve.h"
#include "meter/DemoMeters.h"

namespace {

// The signals that end bussim (its terminal closed, an interrupt, a stop)
// arrive as a readable descriptor instead of interrupting, so that it always
// removes its link. SIGPIPE is ignored: a reader of its messages that went
// away must not kill it before that.
int StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&set, signal);
  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return -1;
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_CLOEXEC);
}

std::string Addresses(const std::vector<meter::Meter>& meters) {
  std::string text;
  for (const meter::Meter& m : meters) text += (text.empty() ? "" : ", ") + std::to_string(m.Address());
  return text;
}

int Run(const bussim::Options& options) {
  bussim::DeviceFileResult devices{meter::DemoMeters(), ""};
  if (!options.devices.empty()) devices = bussim::LoadDeviceFile(options.devices);
  if (!devices.error.empty()) {
    std::cerr << "bussim: " << devices.error << "\n";
    return 1;
  }
  std::ofstream log;
  if (!options.log.empty()) {
    log.open(options.log, std::ios::app);
    if (!log) {
      std::cerr << "bussim: cannot write the log " << options.log << "\n";
      return 1;
    }
  }
  const int stopFd = StopSignals();
  if (stopFd < 0) {
    std::perror("bussim: signals");
    return 1;
  }
  std::string error;
  bussim::Pty pty = bussim::Pty::Open(options.link, error);
  if (!pty.Valid()) {
    std::cerr << "bussim: " << error << "\n";
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  bussim::Responder::LogLine logLine;
  if (log.is_open())
    logLine = [&log](bussim::Duration at, const std::string& line) {
      char time[32];
      std::snprintf(time, sizeof time, "%10.3f  ", std::chrono::duration<double>(at).count());
      log << time << line << std::endl;
    };
  bussim::Responder responder(devices.meters, options.fast, logLine, options.line);
  std::cerr << "bussim: " << devices.meters.size() << " meters (addresses " << Addresses(devices.meters)
            << ") at " << options.link << " -> " << pty.TerminalPath()
            << (options.fast ? ", fast" : ", 1200 bit/s") << "\n";
  error = bussim::Serve(pty, responder, stopFd, start);
  close(stopFd);
  pty.RemoveLink();  // before the last message, which may fail
  if (!error.empty()) {
    std::cerr << "bussim: " << error << "\n";
    return 1;
  }
  std::cerr << "bussim: stopped\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bussim::ParsedOptions parsed = bussim::ParseOptions({argv + 1, argv + argc});
  if (!parsed.options) {
    (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.message;
    return parsed.exitCode;
  }
  return Run(*parsed.options);
}
