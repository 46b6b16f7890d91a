#include "flowbus/doctor/LineTest.h"

#include <algorithm>

#include "busops/BusOperations.h"
#include "busproto/Frame.h"
#include "serialports/OpenFailure.h"

namespace flowbus::doctor {
namespace {

OpenResult OpenResultOf(std::uint32_t error) {
  switch (serialports::KindOfError(error)) {
    case serialports::FailureKind::AccessDenied:
      return OpenResult::kAccessDenied;
    case serialports::FailureKind::Busy:
      return OpenResult::kBusy;
    case serialports::FailureKind::Missing:
      return OpenResult::kMissing;
    case serialports::FailureKind::NotSerialPort:  // told in the port's own words
    case serialports::FailureKind::NoPortBehind:
    case serialports::FailureKind::Other:
      break;
  }
  return OpenResult::kOther;
}

std::vector<std::uint8_t> TakeAll(busproto::BusLink& link) {
  std::vector<std::uint8_t> bytes;
  char block[256];
  while (const unsigned long n = link.GetBlock(block, sizeof block)) {
    bytes.insert(bytes.end(), block, block + n);
    if (bytes.size() > 65536) break;  // a flood says enough
  }
  return bytes;
}

using busproto::Outcome;

// What the last exchange's answer bytes say beyond its outcome.
void NoteAnswer(const busops::BusOperations& ops, MeterFindings& m) {
  const auto last = ops.Outcomes().Last();
  if (!last || last->second == Outcome::kRead || last->second == Outcome::kSilence) return;
  const std::uint8_t* answer = ops.State().FAnswer;
  if (std::all_of(answer, answer + 8, [](std::uint8_t b) { return b == 0; }))
    ++m.breaksOnly;  // bytes that never arrived stay 0: only NULs came
  else if (ops.LastAnswerGarbledWithHead())
    ++m.headIntact;
}

void LookForLateAnswer(busops::BusOperations& ops, busproto::Sleeper& sleeper) {
  const auto last = ops.Outcomes().Last();
  if (last && (last->second == Outcome::kSilence || last->second == Outcome::kShort)) {
    sleeper.Sleep(kLateWaitMs);  // RTS is off: an answer that comes late waits in the input
    ops.LookForLateAnswer();
  }
}

// One probe; an answer that is there but not sound is followed by a poll's
// seven reads, so the verdict sees how it fails from register to register.
MeterFindings Probe(busops::BusOperations& ops, busproto::Sleeper& sleeper, std::uint8_t address) {
  MeterFindings m;
  m.address = address;
  ops.Probe(address);
  NoteAnswer(ops, m);
  LookForLateAnswer(ops, sleeper);
  const Outcome first = ops.Outcomes().Last()->second;
  const bool breakOnly = m.breaksOnly > 0;
  if (first != Outcome::kRead && first != Outcome::kSilence && first != Outcome::kEcho && !breakOnly) {
    busops::MeterData data{};
    ops.PollAttempt(address, data, [&] { NoteAnswer(ops, m); });
    LookForLateAnswer(ops, sleeper);
  }
  m.counts = ops.Outcomes().Of(address);
  m.outcome = busops::MissReason(m.counts).value_or(Outcome::kRead);
  return m;
}

}  // namespace

FrameCounts CountFrames(const std::vector<std::uint8_t>& bytes) {
  FrameCounts counts;
  busproto::Frame frame{};
  for (std::size_t i = 0; i + frame.size() <= bytes.size(); ++i) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), frame.size(), frame.begin());
    if (frame[1] != busproto::kFunction || frame[6] * 256 + frame[7] != busproto::FrameCrcOf(frame)) continue;
    if (frame[2] == busproto::kRequestByte2 && frame[5] == busproto::kRequestByte5)
      ++counts.requests;
    else if (busproto::ResponseFaults(frame, frame[0], false) == 0)
      ++counts.answers;
    else
      continue;
    i += frame.size() - 1;
  }
  return counts;
}

void TestLine(LinePorts& ports, const std::vector<std::uint8_t>& addresses, Findings& findings) {
  busproto::BusLink& link = ports.link;
  link.SetComNumber(ports.comNumber);
  link.SetOpen(true);
  if (!link.Open()) {
    findings.line.open = OpenResultOf(link.OpenError());
    if (ports.openFailure) findings.line.openFailure = ports.openFailure();
    return;
  }
  findings.line.open = OpenResult::kOpened;

  // Listened to before RTS is touched: a switching converter's transient
  // would read as a byte. A break the receiver saw as it started stays too.
  ports.sleeper.Sleep(kListenMs);
  const std::vector<std::uint8_t> idle = TakeAll(link);
  const FrameCounts frames = CountFrames(idle);
  findings.line.idleBytes = idle.size();
  findings.line.idleNuls = static_cast<std::size_t>(std::count(idle.begin(), idle.end(), 0));
  findings.line.idleRequests = frames.requests;
  findings.line.idleAnswers = frames.answers;
  if (ports.rtsSetByDriver) findings.line.rtsSetByDriver = ports.rtsSetByDriver();
  link.SetRTS(false);

  const auto stop = [&ports] { return ports.stopSignal ? ports.stopSignal() : 0; };
  busops::BusOperations ops(link, ports.sleeper, [&stop] { return stop() != 0; });
  findings.addressesGiven = !addresses.empty();
  const std::vector<std::uint8_t> probed =
      addresses.empty() ? std::vector<std::uint8_t>(std::begin(kLikelyAddresses), std::end(kLikelyAddresses))
                        : addresses;
  try {
    for (std::uint8_t address : probed) findings.meters.push_back(Probe(ops, ports.sleeper, address));
  } catch (const busops::Stopped&) {
    findings.stoppedBy = stop();
  }
  link.SetRTS(false);
  link.SetOpen(false);
}

}  // namespace flowbus::doctor
