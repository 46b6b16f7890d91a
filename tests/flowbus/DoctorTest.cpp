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
#include "tests/support/TempTree.h"

namespace flowbus::doctor {
namespace {

using meter::Faults;
using std::chrono::milliseconds;

// Builds baseline findings in which the device is present at its stored choice and the user may
// read and write it through the group, so a line case differs from a healthy run only in what
// happens on the bus.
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

// One scripted bus for the doctor, with the verdict, causes, addresses and exit code it must
// reach; an empty causes or about list leaves that part of the verdict unchecked.
struct LineCase {
  const char* what;
  // Keyed by address only for readability: the loop adds every meter, so two entries with the same
  // address put two meters on one address.
  std::vector<std::pair<std::uint8_t, meter::Meter>> meters;
  std::vector<std::uint8_t> addresses;
  std::vector<std::pair<unsigned, std::vector<std::uint8_t>>> injected;  // at ms, bytes
  std::string cause;
  int exitCode;
  std::vector<std::string> causes = {};  // the causes named, when the case shows which fit
  std::vector<std::uint8_t> about = {};  // the addresses the verdict is about, when it is about some
  // When true, the simulated bus behaves as if the A and B wires were exchanged.
  bool swapped = false;
  // Copied into the system findings as the holder; the default value stands for no other program
  // on the port.
  HolderFindings holderWithoutLock = {};
  // Passed to SetOpenRefusal; zero leaves the open to succeed, and the two refusing cases pass a
  // platform error code.
  std::uint32_t openRefusal = 0;
};

// Every meter built here carries the same data bytes, so meters at different addresses answer
// identically apart from their address and faults.
meter::Meter At(std::uint8_t address, const Faults& faults = {}) {
  return meter::Meter(address, meter::kExampleBytes, faults);
}

// A meter whose flow, volume and hours differ from At()'s everywhere but register 0.
meter::Meter OtherAt(std::uint8_t address) {
  meter::DataBytes bytes = meter::kExampleBytes;
  // XOR with 0x5A flips bits in every byte after register 0, so each of those values changes while
  // register 0 stays the same as At()'s.
  for (std::size_t i = 1; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ 0x5A);
  return meter::Meter(address, bytes);
}

// Delays the meter's answer by the given milliseconds; 800 ms is enough for the doctor to report
// it as late.
Faults Late(int ms) { return Faults{.lateBy = milliseconds(ms)}; }

std::vector<std::uint8_t> OtherMastersRequest() {
  // A request addressed to 254, which no case probes, so seeing it on the line can only mean
  // another master is polling.
  const auto r = busproto::BuildRequest(254, 1, 0);
  return {r.begin(), r.end()};
}

std::vector<std::uint8_t> AnswerToAnotherMaster() {
  meter::Meter other = At(7);
  // Meter 7's real answer to a request for address 7; the case that injects it probes only address
  // 1, so the doctor hears an answer it never asked for.
  return other.Hear(busproto::BuildRequest(7, 1, 0), meter::Duration{0})->bytes;
}

// The listening ends at 2 s; the first probe's answer arrives from about 2.2 s.
std::vector<LineCase> LineCases() {
  // The injected noise at 500 ms lands inside the two seconds of listening, while the bytes at
  // 2210 ms land in the first answer window and garble it; a lone stray byte at 500 ms must still
  // give ok.
  return {
      {"healthy bus", {{1, At(1)}, {2, At(2)}, {3, At(3)}}, {1, 2, 3}, {}, "ok", 0},
      {"healthy bus, likely addresses", {{1, At(1)}}, {}, {}, "ok", 0},
      {"nothing at the addresses given",
       {},
       {1, 2, 3},
       {},
       "no_answer",
       1,
       {"dead_line", "other_addresses", "swapped"}},
      {"a meter at an address not probed",
       {{9, At(9)}},
       {},
       {},
       "no_answer",
       1,
       {"other_addresses", "dead_line", "swapped"}},
      {"echo", {{1, At(1, Faults{.echo = true})}}, {1}, {}, "echo", 1},
      {"A and B swapped",
       {{1, At(1)}, {2, At(2)}},
       {1, 2},
       {},
       "swapped",
       1,
       {"swapped", "line_held"},
       {},
       true},
      {"a stray byte beside clean meters", {{1, At(1)}, {2, At(2)}}, {1, 2}, {{500, {0x55}}}, "ok", 0},
      {"noise that garbles an answer",
       {{1, At(1)}},
       {1},
       {{500, {0x55, 0x13}}, {2210, {0x3C, 0x00, 0x91}}},
       "noise",
       1},
      {"second master's request", {{1, At(1)}}, {1}, {{500, OtherMastersRequest()}}, "second_master", 1},
      {"second master's meter answering",
       {{1, At(1)}},
       {1},
       {{500, AnswerToAnotherMaster()}},
       "second_master",
       1},
      {"bad checksum at the only address",
       {{1, At(1, Faults{.garbledChecksum = true})}},
       {1},
       {},
       "bad_crc",
       1,
       {"bad_crc", "shared_address"},
       {1}},
      {"two meters at one address beside a clean one",
       {{1, At(1)}, {5, At(5)}, {5, OtherAt(5)}},
       {1, 5},
       {},
       "shared_address",
       1,
       {"shared_address", "stub"},
       {5}},
      {"bad checksums at every address",
       {{1, At(1, Faults{.garbledChecksum = true})}, {2, At(2, Faults{.garbledChecksum = true})}},
       {1, 2},
       {},
       "bad_crc",
       1,
       {"bad_crc", "noise"}},
      {"wrong address", {{1, At(1, Faults{.wrongAddress = true})}}, {1}, {}, "wrong_address", 1},
      {"late meter", {{1, At(1, Late(800))}, {2, At(2)}}, {1, 2}, {}, "late", 1, {"late"}, {1}},
      {"short answers", {{1, At(1, Faults{.missingBytes = 3})}}, {1}, {}, "short", 1},
      {"no meter at one given address", {{1, At(1)}}, {1, 9}, {}, "no_meter", 1},
      {"port used without a lock, answers lost",
       {{1, At(1)}, {2, At(2, Faults{.failFirst = 1})}},
       {1, 2},
       {},
       "port_used",
       1,
       {},
       {},
       false,
       {"cat", 4242}},
      {"port used without a lock, every answer in",
       {{1, At(1)}},
       {1},
       {},
       "ok",
       0,
       {},
       {},
       false,
       {"cat", 4242}},
      {"no permission",
       {{1, At(1)}},
       {1},
       {},
       "no_permission",
       3,
       {},
       {},
       false,
       {},
       win::ERROR_ACCESS_DENIED},
      {"held by another program",
       {{1, At(1)}},
       {1},
       {},
       "port_held",
       3,
       {},
       {},
       false,
       {},
       win::ERROR_SHARING_VIOLATION},
  };
}

// Runs each line case on a fresh virtual clock and bus, so the sleeps and injected bytes of one
// case cannot reach the next.
TEST(Doctor, EachCauseOnTheLineReachesItsVerdict) {
  for (const LineCase& c : LineCases()) {
    SCOPED_TRACE(c.what);
    busproto::RecordingSleeper sleeper;
    meter::SimulatedBus bus{sleeper.Clock()};
    for (const auto& [address, m] : c.meters) bus.AddMeter(m);
    bus.SetOpenRefusal(c.openRefusal);
    bus.SetSwapped(c.swapped);
    for (const auto& [at, bytes] : c.injected) bus.InjectFromDevice(bytes, milliseconds(at));
    SystemFindings system = HealthySystem();
    system.holder = c.holderWithoutLock;
    // The driver is made to report that it set RTS, so no case picks up an RTS warning that is not
    // part of its cause.
    LinePorts ports{.link = bus,
                    .sleeper = sleeper,
                    .comNumber = 1,
                    .rtsSetByDriver = [] { return std::optional<bool>(true); },
                    .openFailure = [] { return std::string("did not open"); }};
    std::ostringstream out;
    // Empty addresses make the doctor probe its likely addresses instead; JSON output must be the
    // report alone, since the whole stream is parsed as one document.
    const int code = RunDoctor({"COM1", c.addresses, Format::kJson}, system, ports, out);
    const auto report = nlohmann::json::parse(out.str());
    const auto& verdict = report["verdict"];
    EXPECT_EQ(verdict["cause"], c.cause) << report.dump(1);
    if (!c.causes.empty()) {
      EXPECT_EQ(verdict["causes"], c.causes) << report.dump(1);
    }
    if (!c.about.empty()) {
      EXPECT_EQ(verdict["addresses"], c.about) << report.dump(1);
    }
    EXPECT_EQ(code, c.exitCode);
    // The exit code is checked both as returned and as written into the report, so the two cannot
    // drift apart.
    EXPECT_EQ(report["exit"], c.exitCode);
    // Whatever the verdict, including a refused open, the doctor must leave the port closed and
    // RTS dropped.
    EXPECT_FALSE(bus.Open());
    EXPECT_FALSE(bus.RtsOnLine());
  }
}

// What a verdict says it saw: the addresses that answered, how often one failed, the break.
TEST(Doctor, AVerdictSaysWhatItSaw) {
  // Two different meters at address 5 next to clean meters at 1 and 3; the table must name the
  // shared address, count the garbled exchanges and name the clean addresses.
  const std::pair<LineCase, std::vector<std::string>> cases[] = {
      {{"shared", {{1, At(1)}, {3, At(3)}, {5, At(5)}, {5, OtherAt(5)}}, {1, 3, 5}, {}, "shared_address", 1},
       {"two meters may share address 5", "the answers at 5 came garbled in 7 of 8 exchanges",
        "while 1, 3 answered cleanly"}},
      {{"swapped", {{1, At(1)}}, {1}, {}, "swapped", 1, {}, {}, true},
       {"nothing answered at 1", "a break (NUL bytes after the requests)"}},
  };
  for (const auto& [c, expected] : cases) {
    SCOPED_TRACE(c.what);
    busproto::RecordingSleeper sleeper;
    meter::SimulatedBus bus{sleeper.Clock()};
    for (const auto& [address, m] : c.meters) bus.AddMeter(m);
    bus.SetSwapped(c.swapped);
    // Without rtsSetByDriver or openFailure, only the text of the verdict is checked here.
    LinePorts ports{.link = bus, .sleeper = sleeper, .comNumber = 1};
    std::ostringstream out;
    RunDoctor({"COM1", c.addresses, Format::kTable}, HealthySystem(), ports, out);
    for (const std::string& text : expected)
      EXPECT_NE(out.str().find(text), std::string::npos) << text << "\n" << out.str();
  }
}

// Pins how long the doctor waits in virtual time, so a change to its timing shows up as a changed
// total.
TEST(Doctor, SleepsOfAHealthyAndASilentBus) {
  busproto::RecordingSleeper sleeper;
  meter::SimulatedBus bus{sleeper.Clock()};
  for (std::uint8_t a : {1, 2, 3}) bus.AddMeter(meter::Meter(a, meter::kExampleBytes));
  LinePorts ports{.link = bus, .sleeper = sleeper, .comNumber = 1};
  std::ostringstream out;
  EXPECT_EQ(RunDoctor({"COM1", {1, 2, 3}, Format::kTable}, HealthySystem(), ports, out), 0);
  // 2000 + 3 × 665 = 3995 ms: each answered probe adds only its 665 ms.
  EXPECT_EQ(sleeper.TotalMs(), 2000u + 3 * 665u);  // two seconds of listening; no pause after an answer

  // Meters and recorded sleeps are cleared so the second total counts only the silent run; the
  // stale output is not read again.
  bus.ClearMeters();
  sleeper.ClearSleeps();
  EXPECT_EQ(RunDoctor({"COM1", {}, Format::kTable}, HealthySystem(), ports, out), 1);
  // With no addresses the likely ones are probed, and each silent one costs 665 + 600 = 1265 ms,
  // the extra 0.6 s being the wait for a late answer.
  EXPECT_EQ(sleeper.TotalMs(),
            2000u + std::size(kLikelyAddresses) * (665u + 600u));  // 0.6 s for a late answer
}

TEST(Doctor, AStopDuringTheProbesEndsWithTheSignalAndTheBusLetGo) {
  busproto::RecordingSleeper sleeper;
  meter::SimulatedBus bus{sleeper.Clock()};
  int signal = 0;
  int probes = 0;
  // The callback returns 0 on its first two calls and 2 from its third call on, recording that
  // value, so the stop arrives while addresses remain to be probed.
  LinePorts ports{.link = bus, .sleeper = sleeper, .comNumber = 1, .stopSignal = [&] {
                    return ++probes > 2 ? (signal = 2) : 0;
                  }};
  std::ostringstream out;
  // A stopped run returns 130 and writes nothing, not even a partial JSON report.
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
  // A driver that refuses RTS must give a WARNING row without hiding the echo, which remains the
  // verdict.
  LinePorts ports{.link = bus, .sleeper = sleeper, .comNumber = 1, .rtsSetByDriver = [] {
                    return std::optional<bool>(false);
                  }};
  std::ostringstream out;
  RunDoctor({"COM1", {1}, Format::kTable}, HealthySystem(), ports, out);
  const std::string text = out.str();
  // Rows are matched as whole padded strings, so a change in column widths or status words fails
  // here.
  for (const char* expected :
       {"ok      device      /dev/ttyUSB0 (stored choice)",
        "WARNING rts         the driver refused to set RTS",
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

// Copies the healthy baseline and applies one change to the copy, so each system case states only
// what differs.
SystemFindings With(const std::function<void(SystemFindings&)>& change) {
  SystemFindings s = HealthySystem();
  change(s);
  return s;
}

// Diagnose is given system findings alone, with the line findings left at their defaults; every
// case must still reach its verdict and exit with 3.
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
      {"brltty runs, but the missing name is no USB adapter's", With([](SystemFindings& s) {
         // brltty is running but /dev/ttyS5 is no USB adapter's name, so the verdict must stay
         // device_missing rather than blame brltty.
         s.device = {.port = "/dev/ttyS5", .path = "/dev/ttyS5", .origin = "path"};
         s.access = {};
         s.services.brltty = true;
       }),
       "device_missing", "plug the adapter in"},
      {"a stored by-id adapter gone while brltty runs", With([](SystemFindings& s) {
         s.device = {.port = "COM1",
                     .path = "/dev/serial/by-id/usb-X-if00",
                     .origin = "stored",
                     .storedByIdGone = true};
         // The verdict names the missing adapter, while the fix still has to mention removing
         // brltty.
         s.access = {};
         s.services.brltty = true;
       }),
       "adapter_gone", "apt-get remove brltty"},
      {"stored choices that cannot be read", With([](SystemFindings& s) {
         s.device = {.port = "COM1",
                     .settingsError = "/home/ana/.config/flowbus/ports.conf: no permission to read it",
                     .origin = "stored"};
         s.access = {};
       }),
       "settings_unreadable", "make the settings file readable"},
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
  // The first user is not in the group at all, the second is listed but not in it for this login,
  // and the third has a group that grants nothing.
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
    // Only the open is marked refused; the access findings alone must choose which fix is given.
    findings.line.open = OpenResult::kAccessDenied;
    const Diagnosis d = Diagnose(findings);
    EXPECT_EQ(d.verdict.cause, "no_permission");
    EXPECT_NE(d.verdict.fix.find(fix), std::string::npos) << d.verdict.fix;
  }
}

// A rule keeps ModemManager off an adapter when it names the adapter's vendor
// and, where it names a product, its product; a rule bound to something else is not judged.
TEST(Doctor, ModemManagerRulesMatchTheAdaptersVendorAndProduct) {
  // Each rule is judged for the adapter with vendor 0403 and product 6001: a matching vendor with
  // no product, or a matching product, keeps ModemManager off, while another product, another
  // vendor, a kernel-name rule or a commented-out line does not.
  const struct {
    const char* rule;
    bool keepsOff;
  } cases[] = {
      {R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ENV{ID_MM_DEVICE_IGNORE}="1")",
       true},
      {R"(ATTRS{idVendor}=="0403", ENV{ID_MM_DEVICE_IGNORE}="1")", true},
      {R"(ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6015", ENV{ID_MM_DEVICE_IGNORE}="1")", false},
      {R"(ATTRS{idVendor}=="1a86", ENV{ID_MM_DEVICE_IGNORE}="1")", false},
      {R"(KERNEL=="ttyS*", ENV{ID_MM_DEVICE_IGNORE}="1")", false},
      {R"(# ATTRS{idVendor}=="0403", ENV{ID_MM_DEVICE_IGNORE}="1")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // A fresh directory for each case, so the rule under test is the only file the check can read.
    test_support::TempTree tree;
    tree.Write(QStringLiteral("rules.d/70-rs485.rules"), QByteArray(c.rule) + "\n");
    // The check takes a list of rule directories, given here as one, followed by the adapter's
    // vendor and product.
    EXPECT_EQ(RulesKeepModemManagerOff({tree.Path(QStringLiteral("rules.d")).toStdString()}, "0403", "6001"),
              c.keepsOff);
  }
}

}  // namespace
}  // namespace flowbus::doctor
