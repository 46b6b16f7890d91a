#pragma once
// flowbus's commands over simulated meters in virtual time: the exchanges'
// sleeps and the watch's waits move one clock, so hours of watching run in
// milliseconds.

#include <gtest/gtest.h>

#include <sstream>

#include "flowbus/Commands.h"
#include "testing/RecordingSleeper.h"
#include "testing/SimulatedBus.h"

namespace flowbus::testing {

// DN 50, no error, no deposits: flow 5.62430, volume 12345.67890, hours 1234.5.
inline constexpr meter::DataBytes kDn50 = {0x00, 0xE8, 0x03, 0x39, 0x30, 0x00, 0x15,
                                           0xCD, 0x5B, 0x07, 0x00, 50,   0x07};
inline meter::DataBytes With(meter::DataBytes bytes, std::size_t index, std::uint8_t value) {
  bytes[index] = value;
  return bytes;
}
inline const meter::DataBytes kError = With(kDn50, 0, 1);                 // reports an error
inline const meter::DataBytes kDeposits = With(kDn50, 11, 10);            // deposits
inline const meter::DataBytes kNoDn = With(With(kDn50, 12, 0x0E), 2, 0);  // raw counts: flow 232

// 2026-12-11T00:00:00Z plus the virtual clock.
class VirtualWallClock : public WatchClock {
 public:
  explicit VirtualWallClock(busproto::VirtualClock& clock) : clock_(clock) {}
  WallTime Now() override { return kStart + std::chrono::duration_cast<WallTime::duration>(clock_.Now()); }
  bool WaitUntil(WallTime until) override {
    waits.push_back(until);
    if (until > Now())
      clock_.Advance(std::chrono::duration_cast<busproto::VirtualClock::Duration>(until - Now()));
    return !stopAtWait;
  }
  std::chrono::nanoseconds Monotonic() override { return clock_.Now(); }
  static constexpr WallTime kStart = WallTime(std::chrono::seconds(1796947200));
  std::vector<WallTime> waits;
  bool stopAtWait = false;

 private:
  busproto::VirtualClock& clock_;
};

class BusTest : public ::testing::Test {
 protected:
  meter::Meter& AddMeter(std::uint8_t address, const meter::DataBytes& bytes = kDn50,
                         const meter::Faults& faults = {}) {
    return bus.AddMeter(meter::Meter(address, bytes, faults));
  }
  // Meters 1 (DN 50, all well), 2 (error), 3 (deposits), 4 (no DN); 9 is asked but silent.
  void AddFixedMeters() {
    AddMeter(1);
    AddMeter(2, kError);
    AddMeter(3, kDeposits);
    AddMeter(4, kNoDn);
  }
  std::string Out() const { return out.str(); }
  std::string Err() const { return err.str(); }

  busproto::RecordingSleeper sleeper;
  meter::SimulatedBus bus{sleeper.Clock()};
  VirtualWallClock clock{sleeper.Clock()};
  std::ostringstream out, err;
  int stopSignal = 0;
  // The commands' surroundings over `link`, the simulated bus by default,
  // with `otherClock` in place of the virtual wall clock when given.
  Context ContextOn(busproto::BusLink& link, WatchClock* otherClock = nullptr) {
    return Context{
        .link = link,
        .sleeper = sleeper,
        .clock = otherClock ? *otherClock : clock,
        .out = out,
        .err = err,
        .comNumber = 1,
        .stopSignal = [this] { return stopSignal; },
        .openFailure = [] { return std::string("COM1 (/dev/ttyUSB0) did not open: no such device."); },
        .errIsTerminal = false,
        .inIsTerminal = false,
        .readLine = {},
        .decimalPoint = ".",
        .quiet = false};
  }
  Context context = ContextOn(bus);
};

}  // namespace flowbus::testing
