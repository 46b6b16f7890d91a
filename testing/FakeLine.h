#pragma once
// Meters on the line of a fake serial device (platform/fake), in real time,
// behind a converter like the real one: a block the component writes while
// RTS is on goes onto the bus, one byte every 8.3 ms; the meters' answers are
// delivered to the device byte by byte as they arrive, and only while RTS is
// off. Records what went on the wire and when, for tests.
//
// Thread contract: the device calls the transmit hook from the component's
// write thread; the line's own thread delivers answers; Wire() and SentToBus()
// may be called from any thread. One mutex guards the line's state and is
// never held while calling into the device.

#include <memory>
#include <thread>
#include <vector>

#include "meter/Meter.h"
#include "testing/SimulatedBus.h"

namespace win::fake {
class FakeSerialDevice;
}

namespace meter {

class FakeLine {
 public:
  FakeLine(std::shared_ptr<win::fake::FakeSerialDevice> device, std::vector<Meter> meters);
  ~FakeLine();  // unhooks from the device and stops the line's thread
  FakeLine(const FakeLine&) = delete;
  FakeLine& operator=(const FakeLine&) = delete;

  std::vector<WireByte> Wire() const;           // times from the line's creation
  std::vector<std::uint8_t> SentToBus() const;  // PC bytes that reached the bus
  std::vector<Meter> Meters() const;

  struct State;  // shared with the hook and the thread

 private:
  std::shared_ptr<win::fake::FakeSerialDevice> device_;
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

}  // namespace meter
