// The watch: polls at once, then on the interval's boundaries however long
// each poll takes, hands every reading to its sinks, and stops on a signal.

#include <gmock/gmock.h>

#include "flowbus/Schedule.h"
#include "tests/flowbus/BusFixture.h"

namespace flowbus::testing {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

WallTime At(int h, int m, int s) {
  return VirtualWallClock::kStart + std::chrono::hours(h) + minutes(m) + seconds(s);
}

TEST(ScheduleTest, NextSlotIsTheNextBoundaryOfTheInterval) {
  struct Case {
    WallTime now;
    seconds every;
    WallTime next;
  };
  for (const Case& c :
       {Case{At(0, 0, 0), minutes(10), At(0, 10, 0)}, Case{At(0, 9, 59), minutes(10), At(0, 10, 0)},
        Case{At(0, 10, 0), minutes(10), At(0, 20, 0)},
        Case{At(13, 7, 1), std::chrono::hours(24), At(24, 0, 0)},
        Case{At(0, 0, 31), seconds(30), At(0, 1, 0)}})
    EXPECT_EQ(NextSlot(c.now, c.every), c.next);
  EXPECT_EQ(SkippedSlots(At(0, 10, 0), At(0, 20, 0), minutes(10)), 0);
  EXPECT_EQ(SkippedSlots(At(0, 10, 0), At(0, 40, 0), minutes(10)), 2);
  EXPECT_EQ(SkippedSlots(At(0, 3, 0), At(0, 20, 0), minutes(10)), 1);
}

class Collect : public ReadingSink {
 public:
  void Take(const Reading& reading) override { readings.push_back(reading); }
  std::vector<Reading> readings;
};

class WatchTest : public BusTest {};

TEST_F(WatchTest, PollsAtOnceThenOnTheBoundariesWithoutDrift) {
  AddMeter(1);
  sleeper.Clock().Advance(minutes(7));
  Collect sink;
  WatchOptions options{{1}, minutes(10), Format::kCsv, false, 4, {&sink}};
  EXPECT_EQ(RunWatch(context, options), kExitOk);
  EXPECT_THAT(clock.waits, ElementsAre(At(0, 10, 0), At(0, 20, 0), At(0, 30, 0)));
  ASSERT_EQ(sink.readings.size(), 4u);
  // Each reading ends one poll (8.84 s) after its slot.
  EXPECT_EQ(sink.readings[0].time, At(0, 7, 8) + std::chrono::milliseconds(840));
  EXPECT_EQ(sink.readings[3].time, At(0, 30, 8) + std::chrono::milliseconds(840));
  const std::string printed = Out();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 5);  // header and four rows
  EXPECT_FALSE(bus.Open());
}

TEST_F(WatchTest, APollLongerThanTheIntervalLeavesSlotsOutAndSaysSo) {
  AddMeter(1);
  Collect sink;
  // 8.84 s for meter 1, 26.52 s for the silent 9: 35.36 s per poll, every 30 s.
  WatchOptions options{{1, 9}, seconds(30), Format::kCsv, false, 3, {&sink}};
  EXPECT_EQ(RunWatch(context, options), kExitSomeFailed);
  EXPECT_THAT(clock.waits, ElementsAre(At(0, 1, 0), At(0, 2, 0)));
  EXPECT_THAT(Err(), HasSubstr("the poll took longer than 30s; 1 poll left out"));
  EXPECT_EQ(sink.readings.size(), 6u);
}

TEST_F(WatchTest, AStopDuringTheWaitEndsWithTheSignalsCode) {
  AddMeter(1);
  clock.stopAtWait = true;
  stopSignal = 15;
  EXPECT_EQ(RunWatch(context, {{1}, minutes(10), Format::kJson, false, std::nullopt, {}}), 143);
  EXPECT_FALSE(bus.Open());
}

// The simulated bus, refusing the open of the second poll only.
class RefuseSecondOpen : public busproto::BusLink {
 public:
  explicit RefuseSecondOpen(meter::SimulatedBus& bus) : bus_(bus) {}
  void FlushInBuffer() override { bus_.FlushInBuffer(); }
  void SetRTS(bool on) override { bus_.SetRTS(on); }
  void PutChar(char c) override { bus_.PutChar(c); }
  unsigned long GetBlock(char* to, unsigned long count) override { return bus_.GetBlock(to, count); }
  void SetComNumber(int number) override { bus_.SetComNumber(number); }
  void SetOpen(bool open) override {
    if (open) bus_.SetOpenRefused(++opens_ == 2);
    bus_.SetOpen(open);
  }
  bool Open() const override { return bus_.Open(); }
  std::uint32_t OpenError() const override { return bus_.OpenError(); }

 private:
  meter::SimulatedBus& bus_;
  int opens_ = 0;
};

TEST_F(WatchTest, APortThatStopsOpeningIsReportedAndTheWatchGoesOn) {
  AddMeter(1);
  RefuseSecondOpen link(bus);
  Context refusing = ContextOn(link);
  Collect sink;
  EXPECT_EQ(RunWatch(refusing, {{1}, minutes(1), Format::kCsv, false, 3, {&sink}}), kExitSomeFailed);
  EXPECT_EQ(sink.readings.size(), 2u);
  EXPECT_THAT(
      Err(),
      HasSubstr("Z COM1 (/dev/ttyUSB0) did not open: no such device. Trying again at the next poll.\n"));
}

}  // namespace
}  // namespace flowbus::testing
