// flowbus doctor over the simulated bus in virtual time: each cause played
// once on the line (or by the port's open), with the verdict it must reach,
// and the verdicts for what the system says before the port is opened.

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "flowbus/doctor/Doctor.h"
#include "meter/DemoMeters.h"
#include "platform/oscalls/Types.h"
#include "testing/RecordingSleeper.h"
#include "testing/SimulatedBus.h"

namespace flowbus::doctor {
namespace {

using meter::Faults;
using std::chrono::milliseconds;

SystemFindings HealthySystem() {
  SystemFindings s;
  s.device = {
      .port = "COM1", .path = "/dev/ttyUSB0", .origin = "stored", .present = true, .node = "/dev/ttyUSB0"};
  s.access = {.exists = true,
              .mayReadWrite = true,
              .mode = "crw-rw----",
              .owner = "root",
              .group = "dialout",
              .groupGrants = true,
              .inGroupNow = true,
              .inGroupListed = true,
              .user = "ana"};
  return s;
}

struct LineCase {
  const char* what;
  std::vector<std::pair<std::uint8_t, Faults>> meters;
  std::vector<std::uint8_t> addresses;
  std::vector<std::uint8_t> injected;  // put on the line at `injectAtMs`
  unsigned injectAtMs = 0;
  std::uint32_t openRefusal = 0;
  std::string cause;
  int exitCode;
};

Faults Late(int ms) { return Faults{.lateBy = milliseconds(ms)}; }

std::vector<std::uint8_t> OtherMastersRequest() {
  const auto r = busproto::BuildRequest(254, 1, 0);
  return {r.begin(), r.end()};
}

// The listening ends at 2 s; the first probe's answer is taken at 2665 ms.
const LineCase kLineCases[] = {
    {"healthy bus", {{1, {}}, {2, {}}, {3, {}}}, {1, 2, 3}, {}, 0, 0, "ok", 0},
    {"healthy bus, likely addresses", {{1, {}}}, {}, {}, 0, 0, "ok", 0},
    {"dead line", {}, {1, 2, 3}, {}, 0, 0, "dead_line", 1},
    {"dead line, likely addresses", {}, {}, {}, 0, 0, "dead_line", 1},
    {"echo", {{1, Faults{.echo = true}}}, {1}, {}, 0, 0, "echo", 1},
    {"bytes that make no frame",
     {},
     {1},
     {0x7E, 0xFC, 0xFE, 0xFB, 0xFF, 0x17, 0x63, 0x44},
     2300,
     0,
     "swapped",
     1},
    {"noise while idle", {{1, {}}}, {1}, {0x55, 0x13}, 500, 0, "noise", 1},
    {"second master", {{1, {}}}, {1}, OtherMastersRequest(), 500, 0, "second_master", 1},
    {"bad checksum", {{1, Faults{.garbledChecksum = true}}}, {1}, {}, 0, 0, "bad_crc", 1},
    {"wrong address", {{1, Faults{.wrongAddress = true}}}, {1}, {}, 0, 0, "wrong_address", 1},
    {"late meter", {{1, Late(800)}, {2, {}}}, {1, 2}, {}, 0, 0, "late", 1},
    {"short answers", {{1, Faults{.missingBytes = 3}}}, {1}, {}, 0, 0, "short", 1},
    {"no meter at one given address", {{1, {}}}, {1, 9}, {}, 0, 0, "no_meter", 1},
    {"no permission", {{1, {}}}, {1}, {}, 0, win::ERROR_ACCESS_DENIED, "no_permission", 3},
    {"held by another program", {{1, {}}}, {1}, {}, 0, win::ERROR_SHARING_VIOLATION, "port_held", 3},
};

TEST(Doctor, EachCauseOnTheLineReachesItsVerdict) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.what);
    busproto::RecordingSleeper sleeper;
    meter::SimulatedBus bus{sleeper.Clock()};
    for (const auto& [address, faults] : c.meters)
      bus.AddMeter(meter::Meter(address, meter::kExampleBytes, faults));
    bus.SetOpenRefusal(c.openRefusal);
    if (!c.injected.empty()) bus.InjectFromDevice(c.injected, milliseconds(c.injectAtMs));
    LinePorts ports{.link = bus,
                    .sleeper = sleeper,
                    .comNumber = 1,
                    .rtsSwitches = [] { return std::optional<bool>(true); },
                    .openFailure = [] { return std::string("did not open"); }};
    std::ostringstream out;
    const int code = RunDoctor({"COM1", c.addresses, Format::kJson}, HealthySystem(), ports, out);
    const auto report = nlohmann::json::parse(out.str());
    EXPECT_EQ(report["verdict"]["cause"], c.cause) << report.dump(1);
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(report["exit"], c.exitCode);
    EXPECT_FALSE(bus.Open());
    EXPECT_FALSE(bus.RtsOnLine());
  }
}

TEST(Doctor, SleepsOfAHealthyAndASilentBus) {
  busproto::RecordingSleeper sleeper;
  meter::SimulatedBus bus{sleeper.Clock()};
  for (std::uint8_t a : {1, 2, 3}) bus.AddMeter(meter::Meter(a, meter::kExampleBytes));
  LinePorts ports{.link = bus, .sleeper = sleeper, .comNumber = 1, .rtsSwitches = {}, .openFailure = {}};
  std::ostringstream out;
  EXPECT_EQ(RunDoctor({"COM1", {1, 2, 3}, Format::kTable}, HealthySystem(), ports, out), 0);
  EXPECT_EQ(sleeper.TotalMs(), 2000u + 3 * 665u);  // two seconds of listening; no pause after an answer

  bus.ClearMeters();
  sleeper.ClearSleeps();
  EXPECT_EQ(RunDoctor({"COM1", {}, Format::kTable}, HealthySystem(), ports, out), 1);
  EXPECT_EQ(sleeper.TotalMs(),
            2000u + std::size(kLikelyAddresses) * (665u + 600u));  // 0.6 s for a late answer
}

TEST(Doctor, AStopDuringTheProbesEndsWithTheSignalAndTheBusLetGo) {
  busproto::RecordingSleeper sleeper;
  meter::SimulatedBus bus{sleeper.Clock()};
  int signal = 0;
  int probes = 0;
  LinePorts ports{.link = bus,
                  .sleeper = sleeper,
                  .comNumber = 1,
                  .rtsSwitches = {},
                  .openFailure = {},
                  .stopSignal = [&] { return ++probes > 2 ? (signal = 2) : 0; }};
  std::ostringstream out;
  EXPECT_EQ(RunDoctor({"COM1", {1, 2, 3, 4}, Format::kJson}, HealthySystem(), ports, out), 130);
  EXPECT_EQ(signal, 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(bus.Open());
  EXPECT_FALSE(bus.RtsOnLine());
}

TEST(Doctor, TableShowsEachCheckAndTheVerdictWithItsFix) {
  busproto::RecordingSleeper sleeper;
  meter::SimulatedBus bus{sleeper.Clock()};
  bus.AddMeter(meter::Meter(1, meter::kExampleBytes, Faults{.echo = true}));
  LinePorts ports{.link = bus,
                  .sleeper = sleeper,
                  .comNumber = 1,
                  .rtsSwitches = [] { return std::optional<bool>(false); },
                  .openFailure = {}};
  std::ostringstream out;
  RunDoctor({"COM1", {1}, Format::kTable}, HealthySystem(), ports, out);
  const std::string text = out.str();
  for (const char* expected :
       {"ok      device      /dev/ttyUSB0 (stored choice)", "WARNING rts         RTS cannot be switched",
        "FAILED  meter 1     the request came back (echo)", "FAILED  echo        the requests came back",
        "Verdict: the converter echoes", "What to do: turn the echo off", "More: README.md#echo (echo)"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

struct SystemCase {
  const char* what;
  SystemFindings system;
  std::string cause;
  std::string fixContains;
};

SystemFindings With(const std::function<void(SystemFindings&)>& change) {
  SystemFindings s = HealthySystem();
  change(s);
  return s;
}

TEST(Doctor, WhatTheSystemSaysDecidesBeforeTheLine) {
  const SystemCase cases[] = {
      {"device missing", With([](SystemFindings& s) {
         s.device = {.port = "/dev/ttyUSB7", .path = "/dev/ttyUSB7", .origin = "path"};
         s.access = {};
       }),
       "device_missing", "plug the adapter in"},
      {"stored adapter gone", With([](SystemFindings& s) {
         s.device = {.port = "COM1",
                     .path = "/dev/serial/by-id/usb-X-if00",
                     .origin = "stored",
                     .storedByIdGone = true};
         s.access = {};
       }),
       "adapter_gone", "plug it in again"},
      {"brltty took it", With([](SystemFindings& s) {
         s.device = {.port = "/dev/ttyUSB0", .path = "/dev/ttyUSB0", .origin = "path"};
         s.access = {};
         s.services.brltty = true;
       }),
       "brltty", "apt-get remove brltty"},
  };
  for (const SystemCase& c : cases) {
    SCOPED_TRACE(c.what);
    Findings findings;
    findings.system = c.system;
    const Diagnosis d = Diagnose(findings);
    EXPECT_EQ(d.verdict.cause, c.cause);
    EXPECT_NE(d.verdict.fix.find(c.fixContains), std::string::npos) << d.verdict.fix;
    EXPECT_EQ(d.exitCode, 3);
  }
}

// The fix for a refused open follows what the system says about the groups.
TEST(Doctor, AccessFixNamesTheGroupAndTheLogin) {
  const std::pair<os::DeviceAccess, std::string> cases[] = {
      {{.exists = true, .mode = "crw-rw----", .group = "dialout", .groupGrants = true, .user = "ana"},
       "sudo adduser ana dialout, then log out and in again"},
      {{.exists = true,
        .mode = "crw-rw----",
        .group = "dialout",
        .groupGrants = true,
        .inGroupListed = true,
        .user = "ana"},
       "ana is in the group dialout, but this login started before that: log out and in again"},
      {{.exists = true, .mode = "c---------", .group = "tty", .groupGrants = false, .user = "nobody"},
       "its group tty may not use it either"},
  };
  for (const auto& [access, fix] : cases) {
    Findings findings;
    findings.system = HealthySystem();
    findings.system.access = access;
    findings.line.open = OpenResult::kAccessDenied;
    const Diagnosis d = Diagnose(findings);
    EXPECT_EQ(d.verdict.cause, "no_permission");
    EXPECT_NE(d.verdict.fix.find(fix), std::string::npos) << d.verdict.fix;
  }
}

}  // namespace
}  // namespace flowbus::doctor
