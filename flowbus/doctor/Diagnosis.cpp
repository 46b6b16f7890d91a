#include "flowbus/doctor/Diagnosis.h"

#include <numeric>

namespace flowbus::doctor {
namespace {

using busproto::Outcome;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string List(const std::vector<std::uint8_t>& addresses) {
  std::string text;
  for (std::uint8_t a : addresses) text += (text.empty() ? "" : ", ") + std::to_string(a);
  return text;
}

Check DeviceCheck(const SystemFindings& s) {
  const DeviceFindings& d = s.device;
  Check c{"device", Status::kOk, "", ""};
  if (d.path.empty()) {
    c.status = Status::kFailed;
    c.result = d.port + " stands for nothing: COMPORT_" + d.port + " is set but empty";
    c.fix = "unset COMPORT_" + d.port + " or give it a device path";
    return c;
  }
  if (!d.present) {
    c.status = Status::kFailed;
    if (d.storedByIdGone) {
      c.result = d.port + " is stored as " + d.path + ", and that adapter is not plugged in";
      c.fix =
          "plug the adapter in again, or choose the one present now (flowbus ports lists them; the windows' "
          "port dialog stores the choice)";
    } else {
      c.result = d.path + " does not exist";
      c.fix =
          "plug the adapter in (dmesg -w shows the name it gets) or give the right path; flowbus ports lists "
          "the serial devices present";
    }
    if (s.services.brltty)
      c.fix =
          "brltty runs and takes USB serial adapters as they are plugged in: sudo apt-get remove brltty "
          "(when no braille display is used), then plug the adapter in again";
    return c;
  }
  c.result = d.path + (d.node != d.path ? " -> " + d.node : "");
  if (!d.label.empty()) c.result += ", " + d.label;
  if (!d.usbId.empty()) c.result += ", USB " + d.usbId;
  if (!d.driver.empty()) c.result += ", driver " + d.driver;
  if (d.origin == "environment") c.result += " (from COMPORT_" + d.port + ")";
  if (d.origin == "stored") c.result += " (stored choice)";
  return c;
}

Check AccessCheck(const SystemFindings& s) {
  const os::DeviceAccess& a = s.access;
  Check c{"access", Status::kSkipped, "", ""};
  if (!a.exists) return c;
  const std::string what = a.mode + " " + a.owner + ":" + a.group;
  if (a.mayReadWrite) {
    c.status = Status::kOk;
    c.result = what + (a.isRoot ? ", run as root" : ", " + a.user + " may read and write it");
    return c;
  }
  c.status = Status::kFailed;
  c.result = what + ": " + a.user + " may not read and write it";
  if (!a.groupGrants)
    c.fix = "its group " + a.group + " may not use it either: give " + a.user +
            " read and write access (the device's mode is " + a.mode + ")";
  else if (a.inGroupListed && !a.inGroupNow)
    c.fix = a.user + " is in the group " + a.group +
            ", but this login started before that: log out and in again " + "(or run newgrp " + a.group + ")";
  else
    c.fix = "sudo adduser " + a.user + " " + a.group + ", then log out and in again";
  return c;
}

Check HoldersCheck(const SystemFindings& s) {
  Check c{"holders", Status::kSkipped, "", ""};
  if (!s.device.present) return c;
  const HolderFindings& h = s.holder;
  const std::string who = h.program + " (process " + std::to_string(h.pid) + ")";
  if (!s.holderLockFile.empty()) {
    c.status = h.pid != 0 ? Status::kFailed : Status::kWarning;
    c.result = h.pid != 0 ? "the lock file " + s.holderLockFile + " names " + who
                          : "the lock file " + s.holderLockFile + " names no running program";
    c.fix = h.pid != 0
                ? "close " + h.program + ", or end it (kill " + std::to_string(h.pid) + ") if it is left over"
                : "";
    return c;
  }
  c.status = h.pid != 0 ? Status::kWarning : Status::kOk;
  c.result = h.pid != 0 ? "also open in " + who + ", which may take some of the answers"
                        : "no lock file, and no other process has it open";
  return c;
}

Check ServicesCheck(const SystemFindings& s) {
  Check c{"services", Status::kOk, "neither brltty nor ModemManager runs", ""};
  std::vector<std::string> found, fixes;
  if (s.services.brltty) {
    found.push_back("brltty runs (it takes USB serial adapters for braille displays)");
    fixes.push_back("sudo apt-get remove brltty, if no braille display is used");
  }
  if (s.services.modemManager && !s.services.modemManagerIgnores) {
    found.push_back(
        "ModemManager runs with no rule keeping it off this adapter (it probes new ports with modem "
        "commands)");
    fixes.push_back("a udev rule setting ENV{ID_MM_DEVICE_IGNORE}=\"1\" for the adapter's IDs (see README)");
  } else if (s.services.modemManager) {
    found.push_back("ModemManager runs, and a rule keeps it off this adapter");
  }
  if (found.empty()) return c;
  c.result.clear();
  for (const std::string& f : found) c.result += (c.result.empty() ? "" : "; ") + f;
  for (const std::string& f : fixes) c.fix += (c.fix.empty() ? "" : "; ") + f;
  c.status = fixes.empty() ? Status::kOk : Status::kWarning;
  return c;
}

bool PortUsable(const Findings& f) { return f.line.open == OpenResult::kOpened; }

void LineChecks(const Findings& f, std::vector<Check>& checks) {
  const LineFindings& l = f.line;
  if (!PortUsable(f)) {
    checks.push_back(
        {"port", Status::kFailed, l.openFailure.empty() ? "the port did not open" : l.openFailure, ""});
    return;
  }
  checks.push_back({"port", Status::kOk, "opens at 1200 bit/s, 8N1, no flow control", ""});
  if (!l.rtsSwitches)
    checks.push_back({"rts", Status::kSkipped, "cannot be told on this port", ""});
  else if (*l.rtsSwitches)
    checks.push_back({"rts", Status::kOk, "RTS switches on and off", ""});
  else
    checks.push_back(
        {"rts", Status::kWarning, "RTS cannot be switched on this port",
         "a converter keyed by RTS cannot send here: use one that switches direction by itself"});
  if (l.idleBytes == 0)
    checks.push_back({"idle line", Status::kOk, "quiet for 2 s while nobody was asked", ""});
  else if (l.idleRequests > 0)
    checks.push_back(
        {"idle line", Status::kFailed,
         std::to_string(l.idleRequests) + " requests of another master in 2 s while flowbus sent none",
         "stop the other master (a logger, a SCADA, another PC) while you work here"});
  else
    checks.push_back(
        {"idle line", Status::kFailed,
         std::to_string(l.idleBytes) + " bytes in 2 s while nobody was asked, none of them a request",
         "noise: check the termination (120 ohm at both ends only), the shield and earth, long stubs"});
}

std::string MeterResult(const MeterFindings& m) {
  if (m.outcome == Outcome::kRead) return "answers";
  return std::string(busproto::OutcomeText(m.outcome));
}

void MeterChecks(const Findings& f, std::vector<Check>& checks) {
  const bool anyRead = std::any_of(f.meters.begin(), f.meters.end(),
                                   [](const MeterFindings& m) { return m.outcome == Outcome::kRead; });
  bool echoed = false;
  for (const MeterFindings& m : f.meters) {
    echoed = echoed || m.outcome == Outcome::kEcho;
    Status status = m.outcome == Outcome::kRead ? Status::kOk : Status::kFailed;
    std::string result = MeterResult(m);
    if (m.outcome == Outcome::kSilence && !f.addressesGiven && anyRead) {
      status = Status::kOk;  // a likely address, not one the user named
      result = "no meter here";
    }
    checks.push_back({"meter " + std::to_string(m.address), status, result, ""});
  }
  if (!f.meters.empty())
    checks.push_back(
        {"echo", echoed ? Status::kFailed : Status::kOk,
         echoed ? "the requests came back to the PC" : "no request came back",
         echoed ? "turn the converter's echo off (a jumper or switch, often \"echo\" or \"RE\")" : ""});
}

Verdict SystemVerdict(const Findings& f) {
  const SystemFindings& s = f.system;
  const DeviceFindings& d = s.device;
  if (d.path.empty() || !d.present) {
    if (s.services.brltty && !d.storedByIdGone)
      return {"brltty",
              "brltty runs, and " + d.path +
                  " is not there: brltty takes USB serial adapters as they are "
                  "plugged in",
              "sudo apt-get remove brltty (when no braille display is used), then plug the adapter in again",
              "services-that-grab-new-adapters"};
    if (d.storedByIdGone)
      return {"adapter_gone", d.port + " is stored as " + d.path + ", and that adapter is not plugged in",
              "plug it in again, or choose the adapter present now (flowbus ports; the windows' port dialog)",
              "device-names"};
    return {"device_missing",
            Quoted(d.path.empty() ? d.port : d.path) +
                " does not exist: the adapter is unplugged, "
                "or the name is wrong",
            "plug the adapter in and give the name it gets (flowbus ports lists them; dmesg -w shows it as "
            "you plug)",
            "device-names"};
  }
  switch (f.line.open) {
    case OpenResult::kAccessDenied:
      return {"no_permission", d.path + " may not be opened by " + s.access.user,
              AccessCheck(s).fix.empty()
                  ? "sudo adduser " + s.access.user + " dialout, then log out and in again"
                  : AccessCheck(s).fix,
              "permissions"};
    case OpenResult::kBusy: {
      const std::string who = s.holder.pid != 0
                                  ? s.holder.program + " (process " + std::to_string(s.holder.pid) + ")"
                                  : "another program";
      return {"port_held", d.path + " is held by " + who,
              s.holder.pid != 0 ? "close " + s.holder.program + ", or end it (kill " +
                                      std::to_string(s.holder.pid) + ") if it is left over"
                                : "close the program that uses the port",
              "a-port-in-use"};
    }
    case OpenResult::kMissing:
      return {"device_missing", d.path + " went away as it was opened: the adapter was unplugged",
              "plug the adapter in again", "device-names"};
    case OpenResult::kOther:
      return {"port_failed", f.line.openFailure, "", "real-adapters"};
    case OpenResult::kOpened:
      break;
  }
  return {};
}

busops::OutcomeCounts Sum(const std::vector<MeterFindings>& meters, bool withSilence) {
  busops::OutcomeCounts sum{};
  for (const MeterFindings& m : meters)
    for (std::size_t i = 0; i < sum.size(); ++i)
      if (withSilence || static_cast<Outcome>(i) != Outcome::kSilence) sum[i] += m.counts[i];
  return sum;
}

Verdict BusVerdict(const Findings& f) {
  if (f.line.idleRequests > 0)
    return {
        "second_master", "another master is on the bus: its requests came while flowbus sent none",
        "stop the other master (a logger, a SCADA, another PC) or let it read the meters; two masters talk "
        "over each other",
        "line"};
  if (f.line.idleBytes > 0)
    return {
        "noise", "noise on the line: bytes came while nobody was asked, and none made a frame",
        "check the termination (120 ohm at both ends of the line only), the shield and its earth at one end, "
        "and stubs longer than a few metres; keep the cable away from power cables",
        "line"};
  std::vector<std::uint8_t> silent, answered;
  for (const MeterFindings& m : f.meters)
    (m.outcome == Outcome::kRead ? answered : silent).push_back(m.address);
  for (const MeterFindings& m : f.meters)
    if (m.outcome == Outcome::kEcho)
      return {"echo", "the converter echoes: every request came back to the PC",
              "turn the echo off (a jumper or switch on the converter, often \"echo\" or \"RE\"), or use a "
              "converter "
              "without it",
              "echo"};
  const auto reason = busops::MissReason(Sum(f.meters, false));
  if (reason) {
    switch (*reason) {
      case Outcome::kGarbage:
        return {"swapped",
                "the answers are bytes that make no frame while the idle line is quiet: A and B are "
                "swapped",
                "swap the A and B wires at the converter (also marked D+ and D-, or T+ and T-)", "line"};
      case Outcome::kBadCrc:
        return {"bad_crc", "answers come with a bad checksum: the line damages them",
                "check the termination (120 ohm at both ends only), the shield, and stubs that are too long",
                "line"};
      case Outcome::kWrongAddress:
        return {"wrong_address", "answers come from another address than the one asked",
                "give each meter an address of its own (flowbus search, flowbus set-address)", "line"};
      case Outcome::kLate:
        return {"late", "a meter answers after the wait for its answer",
                "shorten the meter's answer delay, or the converter's switch-over time; an answer that comes "
                "late is "
                "taken for the next meter's",
                "line"};
      case Outcome::kShort:
        return {"short", "answers are cut short",
                "the converter switches direction too slowly for 1200 bit/s: set its switch-over time, or "
                "use another",
                "direction"};
      default:
        break;
    }
  }
  if (answered.empty()) {
    std::string fix =
        "check in turn: the port is the one wired (flowbus ports), the meters have power, A, B and GND "
        "are connected, the converter sends";
    if (f.line.rtsSwitches == false)
      fix += " (this port has no RTS: the converter must switch direction by itself)";
    fix += ", and the addresses (flowbus search)";
    return {"dead_line", "nothing came back from " + List(silent) + ", and the line is quiet: a dead line",
            fix, "direction"};
  }
  if (f.addressesGiven && !silent.empty())
    return {"no_meter", "no meter answers at " + List(silent) + " while " + List(answered) + " answers",
            "check those meters' addresses (flowbus search), power and wiring", "direction"};
  return {"ok", "the bus works: " + List(answered) + (answered.size() == 1 ? " answers" : " answer"), "", ""};
}

}  // namespace

std::string StatusCode(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kWarning:
      return "warning";
    case Status::kFailed:
      return "failed";
    case Status::kSkipped:
      break;
  }
  return "skipped";
}

Diagnosis Diagnose(const Findings& f) {
  Diagnosis d;
  d.checks = {DeviceCheck(f.system), AccessCheck(f.system), HoldersCheck(f.system), ServicesCheck(f.system)};
  if (f.system.device.present) LineChecks(f, d.checks);
  if (PortUsable(f)) MeterChecks(f, d.checks);
  if (!f.system.device.present || !PortUsable(f)) {
    d.verdict = SystemVerdict(f);
    d.exitCode = 3;
    return d;
  }
  d.verdict = BusVerdict(f);
  const bool failed = std::any_of(d.checks.begin(), d.checks.end(),
                                  [](const Check& c) { return c.status == Status::kFailed; });
  d.exitCode = failed || d.verdict.cause != "ok" ? 1 : 0;
  return d;
}

}  // namespace flowbus::doctor
