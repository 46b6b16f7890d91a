// flowbus: the meters on the bus from a terminal, a script or a service.

#include <ctime>
#include <iostream>
#include <memory>

#include <QLocale>

#include "busproto/ThreadSleeper.h"
#include "flowbus/Arguments.h"
#include "flowbus/CommandLine.h"
#include "flowbus/Commands.h"
#include "flowbus/Ports.h"
#include "flowbus/SerialPort.h"
#include "flowbus/WatchOutputs.h"
#include "flowbus/doctor/DoctorOnPort.h"
#include "flowbus/os/Service.h"
#include "flowbus/os/System.h"

namespace flowbus {
namespace {

// The wall clock, waking early for a stop signal or a setting of the clock,
// and in steps that keep a service's watchdog fed.
class SystemClock : public WatchClock {
 public:
  WallTime Now() override { return std::chrono::system_clock::now(); }
  bool WaitUntil(WallTime until) override {
    const auto step = os::service::AliveEvery();
    for (;;) {
      WallTime stepEnd = until;
      if (step) stepEnd = std::min(until, Now() + *step);
      const os::stop::Wake wake = os::stop::WaitUntil(stepEnd);
      if (wake == os::stop::Wake::kStopped) return false;
      if (step) os::service::Alive();
      if (wake == os::stop::Wake::kClockSet || stepEnd == until) return true;
    }
  }
  std::chrono::nanoseconds Monotonic() override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
  std::optional<bool> Synchronised() override {
    const auto state = os::ClockSynchronised();
    if (const bool* known = std::get_if<bool>(&state)) return *known;
    return std::nullopt;
  }
};

// "10:20 UTC: 4 of 4 read, 0 queued", the service's status after a poll.
std::string PollStatus(const PollSummary& poll, bool local, std::size_t queued) {
  const std::time_t t = std::chrono::system_clock::to_time_t(poll.began);
  std::tm tm{};
  if (local)
    localtime_r(&t, &tm);
  else
    gmtime_r(&t, &tm);
  char time[32];
  std::strftime(time, sizeof time, local ? "%H:%M %Z" : "%H:%M UTC", &tm);
  std::string text = std::string(time) + ": ";
  text += poll.portOpened ? std::to_string(poll.read) + " of " + std::to_string(poll.asked) + " read"
                          : std::string("the port did not open");
  return text + ", " + std::to_string(queued) + " queued";
}

// A refusal that no restart mends: the service manager does not start again after exit status 2.
int Usage(const std::string& why, bool journal) {
  std::cerr << NoteLine(Priority::kError, why, journal) << std::flush;
  return kExitUsage;
}

int Run(const CommandLine& line, bool journal) {
  if (line.command == Command::kPorts) return ListPorts(std::cout, line.format);
  if (line.command == Command::kDoctor)
    return doctor::RunDoctorOnPort({line.port, line.addresses, line.format});
  const auto note = [journal](Priority priority, const std::string& text) {
    std::cerr << NoteLine(priority, text, journal) << std::flush;
  };

  // Everything that can be refused is checked before the port is opened; an
  // output that may yet come right (a folder not mounted, a disk read-only
  // for now) is said and waited for, so the meters go on being read.
  std::unique_ptr<WatchOutputs> outputs;
  if (line.command == Command::kWatch) {
    auto opened = WatchOutputs::Open(line, note);
    if (auto* why = std::get_if<std::string>(&opened)) return Usage(*why, journal);
    outputs = std::move(std::get<std::unique_ptr<WatchOutputs>>(opened));
  }

  SerialPort port(line.port);
  busproto::ThreadSleeper sleeper;
  SystemClock clock;
  Context context{.link = port.Link(),
                  .sleeper = sleeper,
                  .clock = clock,
                  .out = std::cout,
                  .err = std::cerr,
                  .comNumber = port.ComNumber(),
                  .stopSignal = [] { return os::stop::Pending(); },
                  .openFailure = [&port] { return port.OpenFailure(); },
                  .errIsTerminal = os::IsTerminal(2),
                  .inIsTerminal = os::IsTerminal(0),
                  .readLine = [] { return os::stop::ReadLine(); },
                  .decimalPoint = QLocale::system().decimalPoint().toStdString(),
                  .quiet = line.quiet,
                  .journal = journal};

  switch (line.command) {
    case Command::kSearch:
      return RunSearch(context, {line.rangeFirst, line.rangeLast, line.format});
    case Command::kRead:
      return RunRead(context, {line.addresses, line.format, line.raw});
    case Command::kSetAddress:
      return RunSetAddress(context, {line.current, line.next, line.yes, line.format});
    case Command::kWatch:
      break;
    case Command::kPorts:
    case Command::kDoctor:
      return kExitOk;
  }
  WatchOptions watch{line.addresses, line.every, line.format, line.raw, line.count, {outputs.get()}};
  watch.at = line.at;
  watch.local = line.local;
  bool ready = false;
  watch.pollStarted = [&ready] {
    if (!ready) os::service::Ready();
    ready = true;
    os::service::Alive();
  };
  watch.alive = [] { os::service::Alive(); };
  outputs->Start();
  if (const auto synchronised = os::ClockSynchronised();
      const auto* why = std::get_if<std::string>(&synchronised))
    Note(context, Priority::kInfo,
         "cannot tell whether the system clock is synchronised: " + *why +
             "; the health report's clock_synchronised stays null");
  watch.afterPoll = [&](const PollSummary& poll) {
    outputs->Polled(poll);
    os::service::Status(PollStatus(poll, line.local, outputs->Queued()));
    os::service::Alive();
  };
  int code = RunWatch(context, watch);
  os::service::Stopping();
  if (!outputs->Finish(std::chrono::seconds(5), os::stop::Pending() != 0)) {
    Note(context, Priority::kError, "output incomplete (exit status 4)");
    code = kExitIncomplete;
  }
  return code;
}

}  // namespace
}  // namespace flowbus

int main(int argc, char** argv) {
  flowbus::os::stop::Install();  // before any thread starts, so all of them keep the signals blocked
  const bool journal = flowbus::os::ErrIsJournal();
  const auto parsed = flowbus::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  std::cout << parsed.out;
  std::cerr << flowbus::WithPriority(flowbus::Priority::kError, parsed.err, journal);
  if (!parsed.line) return parsed.exitCode;
  const int code = flowbus::Run(*parsed.line, journal);
  // Stopped by a signal, with everything done: end by that signal, as the
  // shell and the service manager expect of a clean stop.
  if (const int signal = flowbus::os::stop::Pending(); signal != 0 && code == flowbus::ExitForSignal(signal))
    flowbus::os::stop::DieBy(signal);
  return code;
}
