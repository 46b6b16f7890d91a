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

MeterFindings Probe(busops::BusOperations& ops, busproto::Sleeper& sleeper, std::uint8_t address) {
  ops.Probe(address);
  const auto last = ops.Outcomes().Last();
  if (last && (last->second == busproto::Outcome::kSilence || last->second == busproto::Outcome::kShort)) {
    sleeper.Sleep(kLateWaitMs);  // RTS is off: an answer that comes late waits in the input
    ops.LookForLateAnswer();
  }
  MeterFindings m;
  m.address = address;
  m.counts = ops.Outcomes().Of(address);
  m.outcome = busops::MissReason(m.counts).value_or(busproto::Outcome::kRead);
  return m;
}

}  // namespace

int CountRequestFrames(const std::vector<std::uint8_t>& bytes) {
  int count = 0;
  busproto::Frame frame{};
  for (std::size_t i = 0; i + frame.size() <= bytes.size(); ++i) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), frame.size(), frame.begin());
    if (frame[1] == busproto::kFunction && frame[2] == busproto::kRequestByte2 &&
        frame[5] == busproto::kRequestByte5 && frame[6] * 256 + frame[7] == busproto::FrameCrcOf(frame)) {
      ++count;
      i += frame.size() - 1;
    }
  }
  return count;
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
  if (ports.rtsSwitches) findings.line.rtsSwitches = ports.rtsSwitches();

  link.SetRTS(false);
  link.FlushInBuffer();
  ports.sleeper.Sleep(kListenMs);
  const std::vector<std::uint8_t> idle = TakeAll(link);
  findings.line.idleBytes = idle.size();
  findings.line.idleRequests = CountRequestFrames(idle);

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
