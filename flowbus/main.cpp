// flowbus: the meters on the bus from a terminal, a script or a service.

#include <ctime>
#include <iostream>
#include <memory>

#include <QLocale>

#include "busproto/ThreadSleeper.h"
#include "flowbus/Arguments.h"
#include "flowbus/CommandLine.h"
#include "flowbus/Commands.h"
#include "flowbus/CsvRecord.h"
#include "flowbus/Health.h"
#include "flowbus/Ports.h"
#include "flowbus/SerialPort.h"
#include "flowbus/doctor/DoctorOnPort.h"
#include "flowbus/mqtt/MqttPublisher.h"
#include "flowbus/os/Service.h"
#include "flowbus/os/SpoolFile.h"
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
  std::unique_ptr<CsvRecord> csv;
  std::unique_ptr<mqtt::MqttPublisher> publisher;
  if (line.command == Command::kWatch) {
    if (!line.csvPath.empty()) {
      auto record =
          CsvRecord::Open(line.csvPath, line.raw, line.local, std::chrono::system_clock::now(), note);
      if (auto* why = std::get_if<std::string>(&record)) return Usage(*why, journal);
      csv = std::move(std::get<std::unique_ptr<CsvRecord>>(record));
    }
    if (!line.mqttUrl.empty()) {
      auto credentials = mqtt::LoadCredentials(line.credentialsFile);
      if (auto* why = std::get_if<std::string>(&credentials)) return Usage(*why, journal);
      for (const auto& [what, file] :
           {std::pair<const char*, const std::string&>{"MQTT credentials file", line.credentialsFile},
            {"private key", line.mqttKeyFile}})
        if (auto warning = mqtt::ExposedSecretWarning(what, file)) note(Priority::kWarning, *warning);
      mqtt::PublisherSettings settings;
      settings.broker = line.broker;
      settings.topicPrefix = line.topic;
      settings.credentials = std::get<std::optional<mqtt::Credentials>>(credentials);
      settings.queueLimit = line.queueLimit;
      settings.raw = line.raw;
      if (line.haDiscovery)
        settings.discovery = mqtt::Discovery{*line.haDiscovery, line.topic, line.addresses};
      if (!line.mqttSpool.empty()) {
        std::vector<std::string> notes;
        if (auto refused = mqtt::UseSpool(settings, line.mqttSpool, line.mqttSpoolMax, notes)) {
          if (refused->lasting) return Usage(refused->why, journal);
          // Polling and the CSV go on; only a restart during a broker outage loses readings.
          notes.push_back(refused->why +
                          "; until flowbus starts again, readings wait for the broker in memory only");
        }
        for (const std::string& text : notes) note(Priority::kWarning, text);
      }
      if (settings.broker.tls) {
        auto tls = mqtt::TlsContext::Make({line.mqttCaFile, line.mqttCertFile, line.mqttKeyFile},
                                          settings.broker.host);
        if (auto* why = std::get_if<std::string>(&tls)) return Usage(*why, journal);
        settings.tls = std::get<std::shared_ptr<mqtt::TlsContext>>(tls);
      }
      if (auto warning = mqtt::PlainCredentialsWarning(settings.broker, settings.credentials))
        note(Priority::kWarning, *warning);
      publisher = std::make_unique<mqtt::MqttPublisher>(settings, note);
    }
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
  WatchOptions watch{line.addresses, line.every, line.format, line.raw, line.count, {}};
  watch.at = line.at;
  watch.local = line.local;
  if (csv) watch.sinks.push_back(csv.get());
  if (publisher) {
    watch.sinks.push_back(publisher.get());
    publisher->Start();
  }
  bool ready = false;
  watch.pollStarted = [&ready] {
    if (!ready) os::service::Ready();
    ready = true;
    os::service::Alive();
  };
  watch.alive = [] { os::service::Alive(); };
  Health health(line.port, line.addresses);
  if (publisher || !line.statusFile.empty()) watch.sinks.push_back(&health);
  bool statusFailing = false;
  const auto report = [&] {
    HealthOutputs outputs;
    if (csv) {
      outputs.csvPath = line.csvPath;
      outputs.csvUnwritten = csv->Unwritten();
    }
    if (publisher) {
      outputs.mqtt = true;
      outputs.mqttQueued = publisher->Queued();
      outputs.mqttSpooled = publisher->Spooled();
      outputs.mqttDropped = publisher->Dropped();
    }
    const std::string json = health.Json(outputs);
    if (publisher) publisher->PublishHealth(json);
    if (line.statusFile.empty()) return;
    const auto why = os::WriteWhole(line.statusFile, json + "\n");
    if (why && !statusFailing)
      Note(context, Priority::kWarning,
           "cannot write the status file '" + line.statusFile + "': " + *why +
               "; tried again after each poll");
    if (!why && statusFailing)
      Note(context, Priority::kInfo, "the status file '" + line.statusFile + "' is written again");
    statusFailing = why.has_value();
  };
  report();  // before the first poll, so a reader sees the watch has started
  if (const auto synchronised = os::ClockSynchronised();
      const auto* why = std::get_if<std::string>(&synchronised))
    Note(context, Priority::kInfo,
         "cannot tell whether the system clock is synchronised: " + *why +
             "; the health report's clock_synchronised stays null");
  watch.afterPoll = [&](const PollSummary& poll) {
    if (csv) csv->Retry();
    health.Polled(poll);
    report();
    const std::size_t queued = (csv ? csv->Unwritten() : 0) + (publisher ? publisher->Queued() : 0);
    os::service::Status(PollStatus(poll, line.local, queued));
    os::service::Alive();
  };
  int code = RunWatch(context, watch);
  os::service::Stopping();
  bool incomplete = false;
  if (csv) {
    if (const std::size_t left = csv->Finish(); left > 0) {
      Note(context, Priority::kError,
           std::to_string(left) + " rows could not be written to the CSV file '" + line.csvPath + "'");
      incomplete = true;
    }
  }
  if (publisher) {
    constexpr auto kDrain = std::chrono::seconds(5);
    if (const std::size_t queued = publisher->Queued(); queued > 0 && os::stop::Pending() != 0)
      Note(context, Priority::kInfo,
           "publishing " + std::to_string(queued) + " queued readings (at most " + DurationText(kDrain) +
               "; a second Ctrl+C or SIGTERM leaves them)");
    const std::size_t left = publisher->Stop(kDrain);
    const std::size_t spooled = publisher->Spooled();
    if (spooled > 0)
      Note(context, Priority::kInfo,
           "MQTT: " + std::to_string(spooled) + " readings wait in the spool for the next start");
    if (left > spooled)
      Note(context, Priority::kError,
           "MQTT: " + std::to_string(left - spooled) + " readings were not published");
    if (publisher->Dropped() > 0)
      Note(context, Priority::kError,
           "MQTT: " + std::to_string(publisher->Dropped()) + " readings dropped while the broker was away");
    if (left > spooled || publisher->Dropped() > 0) incomplete = true;  // beside the CSV's own
  }
  if (incomplete) {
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
