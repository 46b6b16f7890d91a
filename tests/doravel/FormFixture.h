#pragma once
// An address manager window whose bus operations run over simulated devices
// in virtual time, and helpers for looking at what it did: the port calls it
// made, the bytes it sent, answers spoilt in one byte.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "busproto/Frame.h"
#include "doravel/Form1.h"
#include "testing/HookedSleeper.h"
#include "testing/RecordingSleeper.h"
#include "testing/SimulatedBus.h"
#include "tests/support/FrameBytes.h"

namespace doravel::testing {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class FormTest : public ::testing::Test {
 protected:
  busproto::RecordingSleeper sleeper;
  meter::SimulatedBus bus{sleeper.Clock()};
  busproto::HookedSleeper watcher{sleeper};  // the window's; its hooks look on
  TForm1 form{bus, watcher};
};

// The port calls in order: "com 1", "open", "rts on", "put 0D", "close", ...
inline std::vector<std::string> CallsOf(const meter::SimulatedBus& bus) {
  std::vector<std::string> calls;
  for (const meter::LinkCall& call : bus.Calls()) calls.push_back(call.what);
  return calls;
}

using test_support::Bytes;

// `frame` with one of bytes 0..5 changed and its checksum made right again.
inline busproto::Frame WithByte(busproto::Frame frame, int index, std::uint8_t value) {
  frame[static_cast<std::size_t>(index)] = value;
  const std::int32_t crc = busproto::FrameCrcOf(frame);
  frame[6] = static_cast<std::uint8_t>(crc >> 8);
  frame[7] = static_cast<std::uint8_t>(crc & 0xFF);
  return frame;
}

inline meter::Meter MeterAt(std::uint8_t address, const meter::Faults& faults = {}) {
  return meter::Meter(address, meter::DataBytes{}, faults);
}

}  // namespace doravel::testing
