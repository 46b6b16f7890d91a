#pragma once
// The line and the meters as `flowbus doctor` tries them over a bus link: the
// port opened with the bus settings, two seconds of listening on the idle line,
// RTS switched, then each address probed with the search's timing, with a
// pause after an unanswered probe for an answer that comes late, and a poll's
// seven reads where the probe's answer came but was not sound.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "busproto/BusLink.h"
#include "flowbus/doctor/Findings.h"

namespace flowbus::doctor {

inline constexpr unsigned kListenMs = 2000;
inline constexpr unsigned kLateWaitMs = 600;  // after an unanswered probe
// Probed when no address is given: where a site's first meters usually are.
inline constexpr std::uint8_t kLikelyAddresses[] = {1, 2, 3, 4, 5};

struct LinePorts {
  busproto::BusLink& link;
  busproto::Sleeper& sleeper;
  int comNumber = 1;
  std::function<std::optional<bool>()> rtsSetByDriver{};  // after the listening; null: cannot be told
  std::function<std::string()> openFailure{};             // the port's words for a failed open
  std::function<int()> stopSignal{};  // the signal that asked for a stop, or 0; null: never
};

// Fills line and meters; the port is closed again when it returns.
void TestLine(LinePorts& ports, const std::vector<std::uint8_t>& addresses, Findings& findings);

struct FrameCounts {
  int requests = 0;  // request frames, ours or another master's
  int answers = 0;   // sound answer frames of any address
};
// The whole frames in a stream of bytes.
FrameCounts CountFrames(const std::vector<std::uint8_t>& bytes);

}  // namespace flowbus::doctor
