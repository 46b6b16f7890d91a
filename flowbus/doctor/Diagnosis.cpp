/*
 * Turns the doctor's findings into a list of checks and one verdict that carries a text, a fix and
 * its causes. Diagnose always runs the device, access, holders and services checks. It adds the
 * line checks only when the device is present, and the meter checks only when the port opened.
 * When the device is missing or the port did not open, SystemVerdict decides and the exit code is
 * 3. Otherwise BusVerdict reads the bus in order: another master, echo, a port shared without a
 * lock, silence, noise, then faulty and silent addresses. It reads each address's outcome counts
 * through an AddressPattern.
 */
#include "flowbus/doctor/Diagnosis.h"

#include <algorithm>
#include <numeric>

namespace flowbus::doctor {
namespace {

using busops::CountOf;
using busproto::Outcome;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// rfind starting at position 0 can only match at the start, so this is true exactly when text
// begins with head, and it never scans the rest.
bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// A name a USB serial adapter gets: what brltty can take away.
bool IsUsbAdapterPath(const std::string& path) {
  return StartsWith(path, "/dev/ttyUSB") || StartsWith(path, "/dev/ttyACM") ||
         StartsWith(path, "/dev/serial/by-id/usb-");
}

std::string List(const std::vector<std::uint8_t>& addresses) {
  std::string text;
  // Addresses are joined as decimal numbers separated by ", ": {1, 12} gives "1, 12", and an empty
  // list gives an empty string.
  for (std::uint8_t a : addresses) text += (text.empty() ? "" : ", ") + std::to_string(a);
  return text;
}

// The failures are tried in order: a stored choice that could not be read while no path is known,
// a COMPORT_ variable that is set but empty, then a path that is not present. Only a present
// device reaches the descriptive ok result at the end.
Check DeviceCheck(const SystemFindings& s) {
  const DeviceFindings& d = s.device;
  Check c{"device", Status::kOk, "", ""};
  if (d.path.empty() && !d.settingsError.empty()) {
    c.status = Status::kFailed;
    c.result = d.port + "'s stored choice cannot be read: " + d.settingsError;
    c.fix = "make the settings file readable, or remove it and choose the port again";
    return c;
  }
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
    // Whenever brltty runs and the path has a USB adapter's name, this fix replaces whichever fix
    // was chosen above.
    if (s.services.brltty && IsUsbAdapterPath(d.path))
      c.fix =
          "brltty runs and takes USB serial adapters as they are plugged in: sudo apt-get remove brltty "
          "(when no braille display is used), then plug the adapter in again";
    return c;
  }
  // The resolved node follows an arrow only when it differs from the path given, as with a by-id
  // link. Label, USB id and driver are appended only when known, and the origin is named only for
  // the two sources listed.
  c.result = d.path + (d.node != d.path ? " -> " + d.node : "");
  if (!d.label.empty()) c.result += ", " + d.label;
  if (!d.usbId.empty()) c.result += ", USB " + d.usbId;
  if (!d.driver.empty()) c.result += ", driver " + d.driver;
  if (d.origin == "environment") c.result += " (from COMPORT_" + d.port + ")";
  if (d.origin == "stored") c.result += " (stored choice)";
  return c;
}

// The check is skipped when the device does not exist. The fix depends on why access fails: the
// group grants no access, the user was added to the group after this login began, or the user is
// not in the group at all.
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

// A lock file that names a live process fails the check, and one naming no running process only
// warns. Without a lock file, another process holding the port open warns, because both may read
// the answers. A pid of 0 means no holder was found.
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
  c.result = h.pid != 0 ? "also open in " + who + " without a lock, which may take some of the answers"
                        : "no lock file, and no other process has it open";
  if (h.pid != 0) c.fix = "close " + h.program + " while flowbus works here";
  return c;
}

// Every finding and every fix is collected and joined with "; ". ModemManager kept off by a rule
// is reported but adds no fix, so on its own it leaves the status ok.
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

busops::OutcomeCounts Sum(const std::vector<MeterFindings>& meters) {
  // The {} initialiser starts every slot at zero. The counts are then added slot by slot, one slot
  // per outcome, across all meters.
  busops::OutcomeCounts sum{};
  for (const MeterFindings& m : meters)
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += m.counts[i];
  return sum;
}

// Count(1, "byte", "bytes") gives "1 byte"; Count(0, "byte", "bytes") gives "0 bytes".
std::string Count(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Bytes heard at idle that are neither frames nor a break: noise.
std::size_t IdleNoise(const LineFindings& l) {
  // Any request or answer heard at idle makes the bytes another master's traffic, so noise is zero
  // then. Otherwise the NUL bytes are taken as a break and left out: 10 bytes with 4 NULs give 6
  // bytes of noise.
  return l.idleRequests > 0 || l.idleAnswers > 0 ? 0 : l.idleBytes - l.idleNuls;
}

std::string IdleHeard(const LineFindings& l) {
  std::string text;
  // The break part comes first and the noise part is joined with " and ", as in "3 NUL bytes (a
  // break) and 2 bytes that make no frame".
  if (l.idleNuls > 0) text = Count(l.idleNuls, "NUL byte", "NUL bytes") + " (a break)";
  if (const std::size_t noise = IdleNoise(l); noise > 0)
    text += (text.empty() ? "" : " and ") + Count(noise, "byte", "bytes") + " that make no frame";
  return text;
}

std::string OtherMastersTraffic(const LineFindings& l) {
  return Count(static_cast<std::size_t>(l.idleRequests), "request", "requests") + " and " +
         Count(static_cast<std::size_t>(l.idleAnswers), "answer", "answers");
}

// Three cases in order: a silent line is ok, requests or answers from another master fail, and
// anything else warns. The warning's fix depends on whether every byte was a NUL (a line resting
// in the wrong state) or some were noise.
Check IdleCheck(const LineFindings& l) {
  if (l.idleBytes == 0) return {"idle line", Status::kOk, "quiet for 2 s while nobody was asked", ""};
  if (l.idleRequests > 0 || l.idleAnswers > 0)
    return {"idle line", Status::kFailed,
            OtherMastersTraffic(l) + " of another master in 2 s while flowbus sent none",
            "stop the other master (a logger, a SCADA, another PC) while you work here"};
  return {
      "idle line", Status::kWarning, IdleHeard(l) + " in 2 s while nobody was asked",
      l.idleNuls == l.idleBytes
          ? "a break at idle means the line rests in the wrong state: A and B swapped, or a device holding it"
          : "an idle line that reads bytes lacks bias (pull-up on A, pull-down on B) or picks up noise: "
            "check the bias, the termination (120 ohm at both ends only), the shield and its earth"};
}

// When the port did not open, only the port check is added, so the rts and idle checks appear only
// for an opened port. rtsSetByDriver is optional: unknown is skipped, true is ok, and false is a
// warning.
void LineChecks(const Findings& f, std::vector<Check>& checks) {
  const LineFindings& l = f.line;
  if (!PortUsable(f)) {
    checks.push_back(
        {"port", Status::kFailed, l.openFailure.empty() ? "the port did not open" : l.openFailure, ""});
    return;
  }
  checks.push_back({"port", Status::kOk, "opens at 1200 bit/s, 8N1, no flow control", ""});
  if (!l.rtsSetByDriver)
    checks.push_back({"rts", Status::kSkipped, "cannot be told on this port", ""});
  else if (*l.rtsSetByDriver)
    checks.push_back(
        {"rts", Status::kOk,
         "RTS set by the driver; whether the converter follows is seen by the echo and the answers", ""});
  else
    checks.push_back(
        {"rts", Status::kWarning, "the driver refused to set RTS on this port",
         "a converter keyed by RTS cannot send here: use one that switches direction by itself"});
  checks.push_back(IdleCheck(l));
}

// The initial 0 makes the accumulation an int sum of every outcome count.
int Total(const busops::OutcomeCounts& counts) { return std::accumulate(counts.begin(), counts.end(), 0); }

// How the exchanges with one address went, as the verdict reads them.
struct AddressPattern {
  std::uint8_t address = 0;
  int total = 0, read = 0, answered = 0;  // answered: anything but silence or a break came
  int garbled = 0, headIntact = 0, wrongAddress = 0, late = 0, cut = 0;
  // Clean needs at least one exchange and every one of them read. Silent means nothing but silence
  // or breaks came. Faulty is everything else, and BusVerdict sorts the addresses into clean,
  // faulty and silent by these tests.
  bool Clean() const { return total > 0 && read == total; }
  bool Silent() const { return answered == 0; }
  bool Faulty() const { return !Clean() && !Silent(); }
};

AddressPattern PatternOf(const MeterFindings& m) {
  AddressPattern p;
  p.address = m.address;
  p.total = Total(m.counts);
  p.read = CountOf(m.counts, Outcome::kRead);
  // Break-only exchanges are subtracted here from the answers and below from the garbled count,
  // each clamped at zero. For example, 5 exchanges with 3 silences and 1 break-only give 1 answer.
  p.answered = std::max(0, p.total - CountOf(m.counts, Outcome::kSilence) - m.breaksOnly);
  // A break is taken for garbage (or, at address 0, for the start of an answer): it is no answer.
  p.garbled =
      std::max(0, CountOf(m.counts, Outcome::kGarbage) + CountOf(m.counts, Outcome::kBadCrc) - m.breaksOnly);
  p.headIntact = m.headIntact;
  p.wrongAddress = CountOf(m.counts, Outcome::kWrongAddress);
  p.late = CountOf(m.counts, Outcome::kLate);
  p.cut = CountOf(m.counts, Outcome::kShort);
  return p;
}

// Each meter gets one check, which fails unless every exchange was read. A silent address the user
// did not name becomes an ok "no meter here" only when some other meter read. That way a probe of
// likely addresses does not fail on the empty ones.
void MeterChecks(const Findings& f, std::vector<Check>& checks) {
  const bool anyRead = std::any_of(f.meters.begin(), f.meters.end(),
                                   [](const MeterFindings& m) { return m.outcome == Outcome::kRead; });
  bool echoed = false;
  for (const MeterFindings& m : f.meters) {
    echoed = echoed || m.outcome == Outcome::kEcho;
    const AddressPattern p = PatternOf(m);
    Status status = p.Clean() ? Status::kOk : Status::kFailed;
    std::string result =
        m.outcome == Outcome::kRead ? "answers" : std::string(busproto::OutcomeText(m.outcome));
    // With more than one exchange the read ratio is appended, such as " (2 of 3 read)". The break
    // wording below replaces the whole result, ratio included.
    if (p.total > 1) result += " (" + std::to_string(p.read) + " of " + std::to_string(p.total) + " read)";
    if (p.Silent() && m.breaksOnly > 0) result = "no answer; a break (NUL) after the request";
    if (p.Silent() && !f.addressesGiven && anyRead) {
      status = Status::kOk;  // a likely address, not one the user named
      result = "no meter here";
    }
    checks.push_back({"meter " + std::to_string(m.address), status, result, ""});
  }
  // A single echo check covers the whole bus. It fails when any meter's outcome was an echo, and
  // it is added only when at least one meter was asked.
  if (!f.meters.empty())
    checks.push_back(
        {"echo", echoed ? Status::kFailed : Status::kOk,
         echoed ? "the requests came back to the PC" : "no request came back",
         echoed ? "turn the converter's echo off (a jumper or switch, often \"echo\" or \"RE\")" : ""});
}

// The choices go in order: settings that cannot be read, a stored by-id adapter that is gone (with
// brltty added as a second cause when it fits), brltty alone, and finally a plain missing device.
// Quoted falls back to the port name when no path is known.
Verdict MissingDeviceVerdict(const SystemFindings& s) {
  const DeviceFindings& d = s.device;
  const bool brlttyFits = s.services.brltty && IsUsbAdapterPath(d.path);
  if (d.path.empty() && !d.settingsError.empty())
    return {"settings_unreadable", d.port + "'s stored choice cannot be read: " + d.settingsError,
            "make the settings file readable, or remove it and choose the port again (flowbus ports; the "
            "windows' port dialog)",
            "device-names"};
  if (d.storedByIdGone) {
    Verdict v{"adapter_gone", d.path + " is not there: that adapter is not plugged in",
              "plug it in again, or choose the adapter present now (flowbus ports; the windows' port dialog)",
              "device-names"};
    if (brlttyFits) {
      v.text += ", or brltty took it as it was plugged in (its by-id name goes with it)";
      v.fix +=
          "; brltty runs: if dmesg shows it taking the adapter, sudo apt-get remove brltty (when no "
          "braille display is used) and plug the adapter in again";
      v.causes = {"adapter_gone", "brltty"};
    }
    return v;
  }
  if (brlttyFits)
    return {
        "brltty",
        "brltty runs, and " + d.path +
            " is not there: brltty takes USB serial adapters as they are plugged in",
        "sudo apt-get remove brltty (when no braille display is used), then plug the adapter in again; if "
        "dmesg shows no brltty, the adapter is unplugged or the name is wrong",
        "services-that-grab-new-adapters",
        {"brltty", "device_missing"}};
  return {"device_missing",
          Quoted(d.path.empty() ? d.port : d.path) +
              " does not exist: the adapter is unplugged, or the name is wrong",
          "plug the adapter in and give the name it gets (flowbus ports lists them; dmesg -w shows it as you "
          "plug)",
          "device-names"};
}

// A missing path or device goes to MissingDeviceVerdict first. Otherwise the open result picks the
// verdict, and Diagnose calls this only when the port did not open, so kOpened leaves the empty
// verdict at the end unreached from there.
Verdict SystemVerdict(const Findings& f) {
  const SystemFindings& s = f.system;
  const DeviceFindings& d = s.device;
  if (d.path.empty() || !d.present) return MissingDeviceVerdict(s);
  switch (f.line.open) {
    case OpenResult::kAccessDenied:
      // The access fix reuses AccessCheck's fix, which is computed again here, and falls back to
      // the dialout group when that fix is empty.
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
      // The verdict's text is the open failure as reported, and it carries no fix.
      return {"port_failed", f.line.openFailure, "", "real-adapters"};
    case OpenResult::kOpened:
      break;
  }
  return {};
}

std::string Addresses(const std::vector<AddressPattern>& patterns) {
  std::vector<std::uint8_t> addresses;
  addresses.reserve(patterns.size());
  for (const AddressPattern& p : patterns) addresses.push_back(p.address);
  return List(addresses);
}

// Of(2, 5) gives "2 of 5 exchanges".
std::string Of(int n, int total) { return std::to_string(n) + " of " + std::to_string(total) + " exchanges"; }

// The verdict when nothing came back but silence or a break.
Verdict SilentBusVerdict(const Findings& f, const std::vector<AddressPattern>& all) {
  const LineFindings& l = f.line;
  const bool breakAfterRequests =
      std::any_of(f.meters.begin(), f.meters.end(), [](const MeterFindings& m) { return m.breaksOnly > 0; });
  const std::string asked = "nothing answered at " + Addresses(all);
  // A break after any request, or NUL bytes at idle with no other noise, points to swapped wires
  // or a held line, and this is tested before noise.
  if (breakAfterRequests || (l.idleNuls > 0 && IdleNoise(l) == 0))
    return {
        "swapped",
        asked + ", and the line reads a break (NUL bytes" +
            (breakAfterRequests ? std::string(" after the requests") : std::string(" at idle")) +
            "): it rests in the wrong state, as it does with A and B swapped",
        "swap the A and B wires at the converter (also marked D+ and D-, or T+ and T-); if the break stays, "
        "a device holds the line: disconnect the meters one at a time",
        "line",
        {"swapped", "line_held"}};
  if (IdleNoise(l) > 0)
    return {"noise",
            asked + ", and the idle line reads " + IdleHeard(l) +
                ": a line without bias or termination picks up noise, and so does one with A and B swapped",
            "check the bias (pull-up on A, pull-down on B, often a switch on the converter) and the "
            "termination (120 ohm at both ends only); if nothing changes, swap A and B at the converter",
            "line",
            {"noise", "swapped"}};
  std::string fix =
      "search the whole bus for meters at other addresses (flowbus search; 0 to 255 takes about three "
      "minutes); if none answers anywhere, check in turn: the port is the one wired (flowbus ports), the "
      "meters have power, A, B and GND are connected, the converter sends";
  // Comparing the optional with false holds only when RTS is known to be refused, not when it is
  // unknown.
  if (l.rtsSetByDriver == false) fix += " (this port has no RTS: the converter must switch by itself)";
  fix += ", and A and B the right way round (on a line without bias, swapped wires are silent too)";
  std::vector<std::string> causes = {"other_addresses", "dead_line", "swapped"};
  // The causes start as other_addresses, dead_line, swapped. When the user named the addresses
  // they become dead_line, other_addresses, swapped, which puts a dead line first.
  if (f.addressesGiven) std::swap(causes[0], causes[1]);
  return {"no_answer",
          asked + " (" + Count(static_cast<std::size_t>(Total(Sum(f.meters))), "exchange", "exchanges") +
              "), and the line is quiet",
          fix, "direction", causes};
}

// What one troubled address showed, as a sentence and its verdict.
Verdict AddressVerdict(const AddressPattern& p, const std::vector<AddressPattern>& clean, bool alone) {
  const std::string n = std::to_string(p.address);
  const std::string others = clean.empty() ? "" : ", while " + Addresses(clean) + " answered cleanly";
  // Garbled answers whose address and function all came intact point to damage or a collision.
  // Alone, meaning no address answered cleanly, this reads as bad_crc. When other addresses are
  // clean it reads as a shared address, since the line carries their answers.
  if (p.garbled > 0 && p.headIntact == p.garbled) {
    const std::string seen = "the answers at " + n + " came garbled in " + Of(p.garbled, p.total) +
                             ", with the address and function intact";
    if (alone)
      return {"bad_crc",
              seen + ": the line damages them, or two meters share address " + n,
              "check the termination (120 ohm at both ends only), the shield and the stubs; if the line is "
              "sound, look for a second meter at " +
                  n + " (disconnect the others one at a time)",
              "two-meters-at-one-address",
              {"bad_crc", "shared_address"},
              {p.address}};
    return {"shared_address",
            "two meters may share address " + n + ": " + seen + others,
            "disconnect one of the meters at " + n +
                " and give it an address of its own (flowbus set-address), or commission new meters one at a "
                "time; if only one meter is at " +
                n + ", check its connection to the line",
            "two-meters-at-one-address",
            {"shared_address", "stub"},
            {p.address}};
  }
  // The remaining tests run in order (garbled, wrong address, late, short, then intermittent), and
  // only the first that matches gives the verdict. An address with both late and short answers
  // therefore reads as late.
  if (p.garbled > 0)
    return {"garbled",
            "the answers at " + n + " were bytes that make no frame in " + Of(p.garbled, p.total) + others +
                ": the meter at " + n +
                " sends at another speed or format, its connection is faulty, or two "
                "meters share the address",
            "check that meter: 1200 bit/s, 8N1, and its wiring to the line; disconnect it to see whether "
            "another answers at " +
                n,
            "line",
            {"meter_settings", "stub", "shared_address"},
            {p.address}};
  if (p.wrongAddress > 0)
    return {"wrong_address",
            "answers to requests for " + n + " came from another address in " + Of(p.wrongAddress, p.total) +
                others,
            "a meter answers for an address not its own: find it (flowbus search) and set its address again "
            "(flowbus set-address)",
            "line",
            {"wrong_address"},
            {p.address}};
  if (p.late > 0)
    return {"late",
            n + " answered after the wait in " + Of(p.late, p.total) + others +
                "; flowbus counts such an answer as late and never takes it for the next",
            "shorten the meter's answer delay, or check its supply; a retry reads it when it answers in time",
            "line",
            {"late"},
            {p.address}};
  if (p.cut > 0)
    return {"short",
            "the answers at " + n + " were cut short in " + Of(p.cut, p.total) + others +
                ": their start came, their end did not",
            "check that meter's connection and supply; a converter that turns back to sending before the "
            "answer ends (an automatic one set for another speed) cuts the end of every answer",
            "line",
            {"stub", "switch_over"},
            {p.address}};
  return {"intermittent",
          n + " answered in " + Of(p.read, p.total) + " and was silent in the rest" + others,
          "check that meter's wiring and supply",
          "line",
          {"stub"},
          {p.address}};
}

Verdict OtherMasterVerdict(const LineFindings& l) {
  return {"second_master",
          "another master is on the bus: " + OtherMastersTraffic(l) + " came in 2 s while flowbus sent none",
          "stop the other master (a logger, a SCADA, another PC) or let it read the meters; two masters talk "
          "over each other",
          "line"};
}

Verdict BusVerdict(const Findings& f) {
  const LineFindings& l = f.line;
  // Traffic from another master at idle outranks every other finding, and an echo at any meter
  // comes next.
  if (l.idleRequests > 0 || l.idleAnswers > 0) return OtherMasterVerdict(l);
  for (const MeterFindings& m : f.meters)
    if (m.outcome == Outcome::kEcho)
      return {"echo", "the converter echoes: every request came back to the PC",
              "turn the echo off (a jumper or switch on the converter, often \"echo\" or \"RE\"), or use a "
              "converter without it",
              "echo"};
  std::vector<AddressPattern> all, clean, faulty, silent;
  for (const MeterFindings& m : f.meters) {
    all.push_back(PatternOf(m));
    const AddressPattern& p = all.back();
    (p.Clean() ? clean : p.Faulty() ? faulty : silent).push_back(p);
  }
  const HolderFindings& h = f.system.holder;
  // A process holding the port without a lock is blamed only when some address was not clean. When
  // every address read cleanly, it stays a warning among the checks.
  if (h.pid != 0 && f.system.holderLockFile.empty() && clean.size() != all.size())
    return {"port_used",
            "port used by " + h.program + " (process " + std::to_string(h.pid) +
                ") too, without a lock: it takes answers meant for flowbus",
            "close " + h.program + ", or end it (kill " + std::to_string(h.pid) + ") if it is left over",
            "a-port-in-use"};
  // With no clean and no faulty address, every address was silent.
  if (clean.empty() && faulty.empty()) return SilentBusVerdict(f, all);
  const bool garbledSomewhere =
      std::any_of(faulty.begin(), faulty.end(), [](const AddressPattern& p) { return p.garbled > 0; });
  // Noise is the verdict only when the idle line shows noise and at least one faulty address had
  // garbled answers; noise without garbling falls through.
  if (IdleNoise(l) > 0 && garbledSomewhere)
    return {"noise",
            "the idle line reads " + IdleHeard(l) + ", and answers came garbled: noise on the line",
            "check the bias (pull-up on A, pull-down on B), the termination (120 ohm at both ends only), the "
            "shield and its earth at one end, and stubs longer than a few metres; keep the cable away from "
            "power cables",
            "line",
            {"noise"}};
  // With two or more faulty addresses and none clean, the first one's verdict is restated for the
  // whole bus. For garbled kinds the causes become bad_crc or switch_over plus noise. The address
  // list is cleared because no single meter is blamed.
  if (!faulty.empty() && clean.empty() && faulty.size() > 1) {
    // The same trouble at every address that answered: the line's, not a meter's.
    Verdict v = AddressVerdict(faulty.front(), {}, true);
    if (v.cause == "bad_crc" || v.cause == "garbled") {
      v.text = "every address that answered (" + Addresses(faulty) +
               ") came garbled: the line damages the answers";
      v.fix =
          "check the termination (120 ohm at both ends only), the bias, the shield, stubs that are too long, "
          "and the converter's speed (1200 bit/s 8N1) and switch-over time";
      v.causes = {v.cause == "bad_crc" ? "bad_crc" : "switch_over", "noise"};
    } else {
      v.text = "at every address that answered (" + Addresses(faulty) + "): " + v.text;
    }
    v.addresses.clear();
    return v;
  }
  // The first faulty address gives the cause and fix, and each further one adds its sentence and
  // address. The later ones get an empty clean list, so "while … answered cleanly" appears only
  // once.
  if (!faulty.empty()) {
    Verdict v = AddressVerdict(faulty.front(), clean, clean.empty());
    for (std::size_t i = 1; i < faulty.size(); ++i) {
      const Verdict more = AddressVerdict(faulty[i], {}, false);
      v.text += "; " + more.text;
      v.addresses.push_back(faulty[i].address);
    }
    return v;
  }
  // Only clean and silent addresses remain here. Silent ones count against the bus only when the
  // user named them; otherwise the bus is ok.
  std::vector<std::uint8_t> answered, missing;
  for (const AddressPattern& p : clean) answered.push_back(p.address);
  for (const AddressPattern& p : silent) missing.push_back(p.address);
  if (f.addressesGiven && !missing.empty())
    return {"no_meter",
            "nothing came back from " + List(missing) + " while " + List(answered) +
                (answered.size() == 1 ? " answers" : " answer"),
            "check those meters' addresses (flowbus search), power and wiring",
            "direction",
            {"other_addresses", "stub"},
            missing};
  return {"ok", "the bus works: " + List(answered) + (answered.size() == 1 ? " answers" : " answer"), "", ""};
}

}  // namespace

// kSkipped falls out of the switch to the final return, which also serves any value outside the
// four cases.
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
  // The four system checks come first, in this fixed order, whatever else is found.
  d.checks = {DeviceCheck(f.system), AccessCheck(f.system), HoldersCheck(f.system), ServicesCheck(f.system)};
  if (f.system.device.present) LineChecks(f, d.checks);
  if (PortUsable(f)) MeterChecks(f, d.checks);
  // A system fault ends the diagnosis with exit code 3. A verdict without its own cause list gets
  // its single cause as the list.
  if (!f.system.device.present || !PortUsable(f)) {
    d.verdict = SystemVerdict(f);
    if (d.verdict.causes.empty()) d.verdict.causes = {d.verdict.cause};
    d.exitCode = 3;
    return d;
  }
  d.verdict = BusVerdict(f);
  // An ok verdict keeps an empty cause list; every other verdict gets at least its own cause.
  if (d.verdict.causes.empty() && d.verdict.cause != "ok") d.verdict.causes = {d.verdict.cause};
  const bool failed = std::any_of(d.checks.begin(), d.checks.end(),
                                  [](const Check& c) { return c.status == Status::kFailed; });
  // The exit code is 1 when any check failed or the verdict is anything but ok, and 0 only when
  // both are clean.
  d.exitCode = failed || d.verdict.cause != "ok" ? 1 : 0;
  return d;
}

}  // namespace flowbus::doctor
