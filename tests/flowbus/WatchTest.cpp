// The watch: polls at once, then on the interval's boundaries however long
// each poll takes, hands every reading to its sinks, and stops on a signal.

#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <vector>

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

namespace flowbus::testing {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

WallTime Utc(int y, unsigned mo, unsigned d, int h, int mi) {
  return WallTime(std::chrono::sys_days{std::chrono::year{y} / mo / d}) + hours(h) + minutes(mi);
}

// Central European time: summer time from the last Sunday of March, 02:00
// to 03:00, to the last Sunday of October, 03:00 to 02:00.
void UseZoneWithSummerTime() {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
}

TEST(LocalScheduleTest, DailyAndHourlySlotsKeepTheirLocalTimeAcrossBothChanges) {
  UseZoneWithSummerTime();
  struct Case {
    ScheduleSpec spec;
    WallTime now, next;
  };
  const Case cases[] = {
      // Local midnight before and after spring forward (2027-03-28) and fall back (2027-10-31).
      {{hours(24), minutes(0), true}, Utc(2027, 3, 27, 12, 0), Utc(2027, 3, 27, 23, 0)},
      {{hours(24), minutes(0), true}, Utc(2027, 3, 27, 23, 0), Utc(2027, 3, 28, 22, 0)},
      {{hours(24), minutes(0), true}, Utc(2027, 10, 30, 22, 0), Utc(2027, 10, 31, 23, 0)},
      // 02:30 does not exist on the spring day: the slot moves on by the gap, to 03:30.
      {{hours(24), minutes(150), true}, Utc(2027, 3, 27, 12, 0), Utc(2027, 3, 28, 1, 30)},
      // Every two days counts calendar days (2027-03-27 is an even one), whatever the offset.
      {{hours(48), minutes(0), true}, Utc(2027, 3, 26, 23, 0), Utc(2027, 3, 28, 22, 0)},
      // Every 6 hours from 01:00 local, across the fall-back night: 01:00, 07:00 local.
      {{hours(6), minutes(60), true}, Utc(2027, 10, 30, 22, 30), Utc(2027, 10, 30, 23, 0)},
      {{hours(6), minutes(60), true}, Utc(2027, 10, 30, 23, 0), Utc(2027, 10, 31, 6, 0)},
      // --at without --local: UTC days.
      {{hours(24), minutes(90), false}, Utc(2027, 3, 27, 12, 0), Utc(2027, 3, 28, 1, 30)},
  };
  for (const Case& c : cases) {
    const Schedule schedule(c.spec);
    EXPECT_EQ(schedule.Next(c.now), c.next) << IsoUtc(c.now) << " every " << c.spec.every.count() << "s";
  }
}

// Hourly local slots are the clock's hours: a real hour apart through both
// nights, 23 of them on the spring day and 25 on the autumn one.
TEST(LocalScheduleTest, HourlySlotsFollowTheClockThroughBothChanges) {
  UseZoneWithSummerTime();
  const Schedule hourly({hours(1), std::nullopt, true});
  for (const WallTime midnight : {Utc(2027, 3, 27, 23, 0), Utc(2027, 10, 30, 22, 0)}) {
    std::vector<WallTime> slots;
    for (WallTime slot = hourly.Next(midnight - minutes(30)); slots.size() < 26; slot = hourly.Next(slot))
      slots.push_back(slot);
    for (std::size_t i = 1; i < slots.size(); ++i)
      EXPECT_EQ(slots[i] - slots[i - 1], hours(1)) << IsoUtc(slots[i - 1]);
  }
  EXPECT_EQ(hourly.SlotsBetween(Utc(2027, 3, 27, 23, 0), Utc(2027, 3, 28, 22, 0)), 22);  // 23 with the first
  EXPECT_EQ(hourly.SlotsBetween(Utc(2027, 10, 30, 22, 0), Utc(2027, 10, 31, 23, 0)),
            24);  // 25 with the first
  // A daily slot in the hour shown twice is taken once, at the first.
  const Schedule daily({hours(24), minutes(150), true});
  EXPECT_EQ(daily.Next(Utc(2027, 10, 30, 12, 0)), Utc(2027, 10, 31, 0, 30));
  EXPECT_EQ(daily.Next(Utc(2027, 10, 31, 0, 30)), Utc(2027, 11, 1, 1, 30));
}

TEST(LocalScheduleTest, TimeOfDayAndIntervalChecks) {
  EXPECT_EQ(std::get<minutes>(ParseTimeOfDay("00:00")), minutes(0));
  EXPECT_EQ(std::get<minutes>(ParseTimeOfDay("23:59")), minutes(23 * 60 + 59));
  for (const char* bad : {"24:00", "7:30", "07:60", "0730", "07:3a", ""})
    EXPECT_TRUE(std::holds_alternative<std::string>(ParseTimeOfDay(bad))) << bad;
  EXPECT_FALSE(ScheduleProblem({hours(24), minutes(0), true}));
  EXPECT_FALSE(ScheduleProblem({hours(8), std::nullopt, true}));
  EXPECT_FALSE(ScheduleProblem({minutes(7), std::nullopt, false}));
  EXPECT_THAT(ScheduleProblem({hours(5), minutes(0), false}).value_or(""), HasSubstr("--at takes"));
  EXPECT_FALSE(ScheduleProblem({minutes(90), std::nullopt, true}));  // --local for the CSV names only
  UseZoneWithSummerTime();
  EXPECT_EQ(Schedule({minutes(10), std::nullopt, true}).Next(Utc(2027, 3, 28, 0, 55)),
            Utc(2027, 3, 28, 1, 0));
}

class Collect2 : public ReadingSink {
 public:
  void Take(const Reading& reading) override { readings.push_back(reading); }
  std::vector<Reading> readings;
};

TEST_F(WatchTest, ADailyLocalWatchReadsOncePerLocalDayAcrossSpringForward) {
  UseZoneWithSummerTime();
  AddMeter(1);
  sleeper.Clock().Advance(std::chrono::duration_cast<busproto::VirtualClock::Duration>(
      Utc(2027, 3, 26, 12, 0) - VirtualWallClock::kStart));
  WatchOptions options{{1}, hours(24), Format::kCsv, false, 4, {}};
  options.at = minutes(0);
  options.local = true;
  EXPECT_EQ(RunWatch(context, options), kExitOk);
  EXPECT_THAT(clock.waits,
              ElementsAre(Utc(2027, 3, 26, 23, 0), Utc(2027, 3, 27, 23, 0), Utc(2027, 3, 28, 22, 0)));
  EXPECT_THAT(Err(), Not(HasSubstr("took longer")));
}

// The virtual wall clock, set by `jump` at the wait numbered `at` (from 1):
// as the system clock's wait does, that wait returns at once.
class SetClock : public VirtualWallClock {
 public:
  SetClock(busproto::VirtualClock& clock, int at, std::chrono::seconds jump)
      : VirtualWallClock(clock), at_(at), jump_(jump) {}
  WallTime Now() override { return VirtualWallClock::Now() + offset_; }
  bool WaitUntil(WallTime until) override {
    wallWaits.push_back(until);
    if (++count_ != at_) return VirtualWallClock::WaitUntil(until - offset_);
    offset_ += jump_;
    return true;
  }
  std::vector<WallTime> wallWaits;

 private:
  int at_, count_ = 0;
  std::chrono::seconds jump_;
  WallTime::duration offset_{0};
};

TEST_F(WatchTest, AClockSetBackOrForwardRecomputesTheNextPollAndSaysSo) {
  AddMeter(1);
  {
    SetClock back(sleeper.Clock(), 1, -hours(2));
    Context c = ContextOn(bus, &back);
    EXPECT_EQ(RunWatch(c, {{1}, minutes(10), Format::kCsv, false, 2, {}}), kExitOk);
    // Set back from 00:00:08 to 22:00:08 the day before: the next poll is at 22:10, not at 00:10.
    ASSERT_EQ(back.wallWaits.size(), 2u);
    EXPECT_EQ(back.wallWaits[1] - back.wallWaits[0], -hours(2));
    EXPECT_THAT(Err(), HasSubstr("the clock was set back by 2h 0m; the next poll is at "));
  }
  err.str("");
  {
    SetClock forward(sleeper.Clock(), 1, hours(3));
    Context c = ContextOn(bus, &forward);
    Collect2 sink;
    EXPECT_EQ(RunWatch(c, {{1}, minutes(10), Format::kCsv, false, 2, {&sink}}), kExitOk);
    EXPECT_THAT(Err(), HasSubstr("the clock was set forward by 3h 0m; polling now"));
    EXPECT_THAT(Err(), Not(HasSubstr("took longer")));
    ASSERT_EQ(sink.readings.size(), 2u);
    EXPECT_GT(sink.readings[1].time - sink.readings[0].time, hours(3));
  }
}

TEST_F(WatchTest, ALateStartIsNoLongPoll) {
  AddMeter(1);
  sleeper.Clock().Advance(minutes(9) + std::chrono::seconds(55));  // the poll crosses 00:10
  EXPECT_EQ(RunWatch(context, {{1}, minutes(10), Format::kCsv, false, 2, {}}), kExitOk);
  EXPECT_THAT(clock.waits, ElementsAre(At(0, 20, 0)));
  EXPECT_THAT(Err(), Not(HasSubstr("took longer")));
}

// The simulated bus, refusing the first `refused` opens.
class RefuseFirstOpens : public busproto::BusLink {
 public:
  RefuseFirstOpens(meter::SimulatedBus& bus, int refused) : bus_(bus), refused_(refused) {}
  void FlushInBuffer() override { bus_.FlushInBuffer(); }
  void SetRTS(bool on) override { bus_.SetRTS(on); }
  void PutChar(char c) override { bus_.PutChar(c); }
  unsigned long GetBlock(char* to, unsigned long count) override { return bus_.GetBlock(to, count); }
  void SetComNumber(int number) override { bus_.SetComNumber(number); }
  void SetOpen(bool open) override {
    if (open) bus_.SetOpenRefused(++opens_ <= refused_);
    bus_.SetOpen(open);
  }
  bool Open() const override { return bus_.Open(); }
  std::uint32_t OpenError() const override { return bus_.OpenError(); }

 private:
  meter::SimulatedBus& bus_;
  int refused_, opens_ = 0;
};

TEST_F(WatchTest, NoAdapterAtTheStartKeepsTheScheduleSaysSoOnceAndReadsOnceItOpens) {
  AddMeter(1);
  RefuseFirstOpens link(bus, 3);
  Context c = ContextOn(link);
  Collect2 sink;
  EXPECT_EQ(RunWatch(c, {{1}, minutes(10), Format::kCsv, false, 5, {&sink}}), kExitSomeFailed);
  EXPECT_THAT(clock.waits, ElementsAre(At(0, 10, 0), At(0, 20, 0), At(0, 30, 0), At(0, 40, 0)));
  EXPECT_EQ(sink.readings.size(), 2u);
  const std::string said = Err();
  EXPECT_EQ(said.find("did not open"), said.rfind("did not open")) << said;
  EXPECT_THAT(said, HasSubstr("00:30:00Z the port opened again"));

  // A counted run that never opened the port ends with the port's code.
  RefuseFirstOpens never(bus, 100);
  Context n = ContextOn(never);
  EXPECT_EQ(RunWatch(n, {{1}, minutes(10), Format::kCsv, false, 2, {}}), kExitPortFailed);
}

// Standard output that has failed (a reader gone) holds up neither the
// records nor the watch; the records get each reading before it.
TEST_F(WatchTest, TheRecordsGetEachReadingBeforeStandardOutput) {
  AddMeter(1);
  AddMeter(2);
  class SeesOutput : public ReadingSink {
   public:
    explicit SeesOutput(std::ostringstream& out) : out_(out) {}
    void Take(const Reading&) override { printedBefore.push_back(out_.str()); }
    std::vector<std::string> printedBefore;

   private:
    std::ostringstream& out_;
  } sink(out);
  EXPECT_EQ(RunWatch(context, {{1, 2}, minutes(10), Format::kJson, false, 1, {&sink}}), kExitOk);
  ASSERT_EQ(sink.printedBefore.size(), 2u);
  EXPECT_EQ(sink.printedBefore[0], "");
  EXPECT_EQ(std::count(sink.printedBefore[1].begin(), sink.printedBefore[1].end(), '\n'), 1);

  out.setstate(std::ios::badbit);
  Collect2 collect;
  EXPECT_EQ(RunWatch(context, {{1, 2}, minutes(10), Format::kJson, false, 2, {&collect}}), kExitOk);
  EXPECT_EQ(collect.readings.size(), 4u);
}

// The virtual clock, its synchronisation played from a script: one answer
// per look (the watch looks before and after each poll), the last repeated.
class ScriptedSyncClock : public VirtualWallClock {
 public:
  ScriptedSyncClock(busproto::VirtualClock& clock, std::vector<std::optional<bool>> script)
      : VirtualWallClock(clock), script_(std::move(script)) {}
  std::optional<bool> Synchronised() override { return script_[std::min(looks_++, script_.size() - 1)]; }

 private:
  std::vector<std::optional<bool>> script_;
  std::size_t looks_ = 0;
};

// A poll's readings count as stamped by a synchronised clock only when it was
// so before and after the poll; the notes come once at each change.
TEST_F(WatchTest, EachPollSaysWhetherTheClockWasSynchronisedAndTheNotesSayWhenThatChanges) {
  AddMeter(1);
  const std::optional<bool> no = false, yes = true, unknown = std::nullopt;
  const std::string kNotSynchronised =
      "<4>flowbus: the system clock is not synchronised: readings are stamped with its time as it stands, "
      "which may be wrong until a time source sets it";
  const std::string kSynchronised = "<6>flowbus: the system clock is synchronised now";
  const struct {
    const char* name;
    std::vector<std::optional<bool>> looks;
    std::vector<std::optional<bool>> polls;
    std::vector<std::string> notes;
  } cases[] = {
      {"synchronised throughout", {yes}, {yes, yes, yes}, {}},
      {"synchronised during the second poll",
       {no, no, no, yes},
       {no, no, yes},
       {kNotSynchronised, kSynchronised}},
      {"lost during the first poll", {yes, no}, {no, no, no}, {kNotSynchronised}},
      {"not to be told", {unknown}, {unknown, unknown, unknown}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    err.str("");
    ScriptedSyncClock syncing(sleeper.Clock(), c.looks);
    Context withClock = ContextOn(bus, &syncing);
    withClock.journal = true;
    WatchOptions options{{1}, minutes(10), Format::kCsv, false, 3, {}};
    std::vector<std::optional<bool>> polls;
    options.afterPoll = [&](const PollSummary& poll) { polls.push_back(poll.clockSynchronised); };
    EXPECT_EQ(RunWatch(withClock, options), kExitOk);
    EXPECT_EQ(polls, c.polls);
    std::vector<std::string> notes;
    std::istringstream lines(Err());
    for (std::string line; std::getline(lines, line);)
      if (line.find("system clock") != std::string::npos) notes.push_back(line);
    EXPECT_EQ(notes, c.notes);
  }
}

}  // namespace
}  // namespace flowbus::testing
