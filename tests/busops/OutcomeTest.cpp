// The outcome of every exchange, told apart and counted per meter, over the
// simulated bus in virtual time: answers shaped by the meter's faults or put
// on the line by the test.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "busops/BusOperations.h"
#include "meter/DemoMeters.h"
#include "testing/RecordingSleeper.h"
#include "testing/SimulatedBus.h"

namespace busops {
namespace {

using busproto::Outcome;
using meter::Faults;
using std::chrono::milliseconds;

constexpr std::uint8_t kAddress = 5;

class OutcomeOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.SetComNumber(1);
    bus.SetOpen(true);
  }
  void AddMeter(std::uint8_t address, const Faults& faults = {}) {
    bus.AddMeter(meter::Meter(address, meter::kExampleBytes, faults));
  }

  busproto::RecordingSleeper sleeper;
  meter::SimulatedBus bus{sleeper.Clock()};
  BusOperations ops{bus, sleeper};
};

Faults Late(int ms, int missing = 0) {
  Faults f;
  f.lateBy = milliseconds(ms);
  f.missingBytes = missing;
  return f;
}

struct AnswerCase {
  const char* what;
  std::optional<Faults> meter;          // no meter at the address when empty
  std::vector<std::uint8_t> onTheLine;  // bytes the test puts on the line 300 ms into the probe
  Outcome expected;
};

// A probe's request ends 163 ms in and its answer is taken at 665 ms; an
// answer starting 470 ms after the request brings three bytes in time.
const AnswerCase kAnswers[] = {
    {"sound answer", Faults{}, {}, Outcome::kRead},
    {"sound answer with bytes beyond the frame", Faults{.extraBytes = 4}, {}, Outcome::kRead},
    {"nothing", std::nullopt, {}, Outcome::kSilence},
    {"silent meter", Faults{.silent = true}, {}, Outcome::kSilence},
    {"request sent back", Faults{.echo = true}, {}, Outcome::kEcho},
    {"noise", std::nullopt, {0x55, 0xF0, 0x0F, 0xAA, 0x33, 0x01, 0xFE, 0x80}, Outcome::kGarbage},
    {"a few bytes of noise", std::nullopt, {0xFF, 0x7E, 0x01}, Outcome::kGarbage},
    {"bad checksum", Faults{.garbledChecksum = true}, {}, Outcome::kBadCrc},
    {"answer from the next address", Faults{.wrongAddress = true}, {}, Outcome::kWrongAddress},
    {"wrong address and bad checksum",
     Faults{.garbledChecksum = true, .wrongAddress = true},
     {},
     Outcome::kBadCrc},
    {"three bytes missing", Faults{.missingBytes = 3}, {}, Outcome::kShort},
    {"whole answer after the wait", Late(700), {}, Outcome::kLate},
    {"three bytes in time, the rest after", Late(470), {}, Outcome::kLate},
    {"short and late: three in time, two after", Late(470, 3), {}, Outcome::kLate},
    {"short, nothing after", Late(470, 5), {}, Outcome::kShort},
};

TEST_F(OutcomeOnBus, EachAnswerIsToldApart) {
  for (const AnswerCase& c : kAnswers) {
    SCOPED_TRACE(c.what);
    bus.ClearMeters();
    BusOperations probe(bus, sleeper);
    if (c.meter) AddMeter(kAddress, *c.meter);
    if (!c.onTheLine.empty()) bus.InjectFromDevice(c.onTheLine, sleeper.Clock().Now() + milliseconds(300));
    probe.Probe(kAddress);
    sleeper.Sleep(2000);  // whatever comes late has come
    probe.LookForLateAnswer();
    OutcomeCounts expected{};
    expected[static_cast<std::size_t>(c.expected)] = 1;
    EXPECT_EQ(probe.Outcomes().Of(kAddress), expected);
    bus.FlushInBuffer();
  }
}

TEST_F(OutcomeOnBus, LateAnswerIsSeenAtTheNextExchangeAndCountedForItsMeter) {
  AddMeter(kAddress, Late(700));
  AddMeter(6);
  ops.Probe(kAddress);
  sleeper.Sleep(1000);
  ops.Probe(6);
  EXPECT_EQ(CountOf(ops.Outcomes().Of(kAddress), Outcome::kLate), 1);
  EXPECT_EQ(CountOf(ops.Outcomes().Of(kAddress), Outcome::kSilence), 0);
  EXPECT_EQ(CountOf(ops.Outcomes().Of(6), Outcome::kRead), 1);
  EXPECT_EQ(ops.Outcomes().Last()->second, Outcome::kRead);
  // Leftovers after an answer that was read change nothing.
  sleeper.Sleep(1000);
  bus.InjectFromDevice({0x01, 0x02}, sleeper.Clock().Now());
  sleeper.Sleep(100);
  ops.LookForLateAnswer();
  EXPECT_EQ(CountOf(ops.Outcomes().Of(6), Outcome::kRead), 1);
}

// A meter that answers its last register late just once, through a converter
// that turns the line round by itself: that late frame comes in during the
// retry's first pre-send sleep and would pass for register 0's answer (frames
// carry no register). It is dropped and counted late; the retry reads the
// meter right.
TEST_F(OutcomeOnBus, ALateAnswerIsNeverTakenForTheNextRequests) {
  bus.SetAutoDirection(true);  // with RTS switching, the late frame would be lost in the pre-send sleep
  AddMeter(kAddress, Faults{.lateOnceOn = 11});
  const PollOutcome poll = ops.Poll(kAddress);
  EXPECT_TRUE(poll.answered);
  EXPECT_EQ(poll.attempts, 2);
  for (std::size_t i = 0; i < meter::kExampleBytes.size(); ++i)
    EXPECT_EQ(poll.data[i], meter::kExampleBytes[i]) << "byte " << i;
  EXPECT_EQ(CountOf(ops.Outcomes().Of(kAddress), Outcome::kLate), 1);
  EXPECT_EQ(CountOf(ops.Outcomes().Of(kAddress), Outcome::kSilence), 0);
}

TEST_F(OutcomeOnBus, PollCountsEveryExchangePerMeterAndGivesTheMissReason) {
  AddMeter(1);
  AddMeter(2, Faults{.echo = true});
  AddMeter(4, Faults{.failFirst = 3});  // the first attempt misses three of seven

  const PollOutcome read = ops.Poll(1);
  const PollOutcome echo = ops.Poll(2);
  const PollOutcome silent = ops.Poll(3);
  const PollOutcome second = ops.Poll(4);

  EXPECT_TRUE(read.answered);
  EXPECT_EQ(read.missReason, std::nullopt);
  EXPECT_EQ(CountOf(ops.Outcomes().Of(1), Outcome::kRead), 7);
  EXPECT_FALSE(echo.answered);
  EXPECT_EQ(echo.missReason, Outcome::kEcho);
  EXPECT_EQ(CountOf(ops.Outcomes().Of(2), Outcome::kEcho), 21);
  EXPECT_EQ(silent.missReason, Outcome::kSilence);
  EXPECT_EQ(CountOf(ops.Outcomes().Of(3), Outcome::kSilence), 21);
  EXPECT_TRUE(second.answered);
  EXPECT_EQ(second.attempts, 2);
  EXPECT_EQ(CountOf(ops.Outcomes().Of(4), Outcome::kSilence), 3);
  EXPECT_EQ(CountOf(ops.Outcomes().Of(4), Outcome::kRead), 11);
  EXPECT_EQ(ops.Outcomes().All().size(), 4u);
}

TEST(MissReason, MostFrequentMissWinsAndTiesGoToTheMoreTelling) {
  const auto counts = [](std::initializer_list<std::pair<Outcome, int>> list) {
    OutcomeCounts c{};
    for (auto [o, n] : list) c[static_cast<std::size_t>(o)] = n;
    return c;
  };
  EXPECT_EQ(MissReason(counts({{Outcome::kRead, 7}})), std::nullopt);
  EXPECT_EQ(MissReason(counts({{Outcome::kRead, 5}, {Outcome::kBadCrc, 1}, {Outcome::kSilence, 3}})),
            Outcome::kSilence);
  EXPECT_EQ(MissReason(counts({{Outcome::kSilence, 2}, {Outcome::kGarbage, 2}})), Outcome::kGarbage);
  EXPECT_EQ(MissReason(counts({{Outcome::kLate, 1}, {Outcome::kEcho, 1}, {Outcome::kWrongAddress, 1}})),
            Outcome::kEcho);
}

}  // namespace
}  // namespace busops
