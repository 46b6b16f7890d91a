// BusExchange against meters on the simulated RS-485 line, in virtual time:
// what goes on the wire and when, and how late, short, long and missing
// answers come out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "busproto/Exchange.h"
#include "meter/DemoMeters.h"
#include "testing/RecordingSleeper.h"
#include "testing/SimulatedBus.h"
#include "tests/support/FrameBytes.h"

namespace busproto {
namespace {

using meter::Faults;
using meter::LinkCall;
using meter::Meter;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using test_support::Bytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class ExchangeOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.SetComNumber(1);
    bus.SetOpen(true);
  }

  // One exchange; returns whether its answer was accepted.
  bool Run(std::int32_t address, std::int32_t reg, const ExchangeTiming& timing, std::int32_t data = 0) {
    state.FAddress = address;
    state.FRegister = reg;
    state.FBadAnswer = 0;
    BusExchange(state, bus, sleeper, timing, data);
    return state.FBadAnswer == 0;
  }

  std::vector<std::uint8_t> Answer() const { return {std::begin(state.FAnswer), std::end(state.FAnswer)}; }

  RecordingSleeper sleeper;
  meter::SimulatedBus bus{sleeper.Clock()};
  ExchangeState state;
};

TEST_F(ExchangeOnBus, SearchOfAllAddressesFindsExactlyTheMetersPresent) {
  for (const Meter& m : meter::DemoMeters()) bus.AddMeter(m);
  Faults silent;
  silent.silent = true;
  bus.AddMeter(Meter(99, meter::kExampleBytes, silent));
  std::vector<int> found;
  for (int address = 0; address < 256; ++address)
    if (Run(address, kProbeRegister, kSearchTiming)) found.push_back(address);
  EXPECT_THAT(found, ElementsAre(1, 7, 12, 23, 200));
  EXPECT_EQ(sleeper.TotalMs(), 256u * 665u);
  EXPECT_EQ(bus.SentToBus().size(), 256u * 8u);
}

TEST_F(ExchangeOnBus, ProbeTimelineOnTheLine) {
  bus.AddMeter(Meter(1, meter::kExampleBytes));
  bus.ClearCalls();
  ASSERT_TRUE(Run(1, kProbeRegister, kSearchTiming));
  const auto at = [](int ms) { return microseconds(milliseconds(ms)); };
  std::vector<LinkCall> expected{{at(0), "flush"}, {at(0), "rts on"}};
  const char* request[] = {"01", "03", "00", "01", "00", "01", "F8", "99"};
  for (int i = 0; i < 8; ++i) expected.push_back({at(50 + 15 * i), std::string("put ") + request[i]});
  expected.insert(expected.end(), {{at(165), "rts off"}, {at(665), "get 8"}, {at(665), "rts off"}});
  EXPECT_THAT(bus.Calls(), ElementsAreArray(expected));

  // The answer starts one turnaround after the request's last byte has left.
  const auto& wire = bus.Wire();
  ASSERT_EQ(wire.size(), 16u);
  const microseconds requestEnd = at(155) + meter::kByteTime;
  EXPECT_EQ(wire[8].start, requestEnd + meter::kTurnaround);
  EXPECT_FALSE(wire[8].fromPc);
  EXPECT_TRUE(std::all_of(wire.begin(), wire.end(), [](const meter::WireByte& w) { return w.delivered; }));
  EXPECT_EQ(Answer(), Bytes(BuildResponse(1, 0x03, 0xE8)));
}

TEST_F(ExchangeOnBus, DiscoveryAndAddressChangeFramesOnTheWire) {
  bus.AddMeter(Meter(1, meter::kExampleBytes));
  EXPECT_FALSE(Run(0, kProbeRegister, kDiscoveryTiming));
  EXPECT_TRUE(Run(1, kProbeRegister, kDiscoveryTiming));
  EXPECT_THAT(bus.SentToBus(), ElementsAre(0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x9A,  //
                                           0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xF8, 0x99));
}

TEST_F(ExchangeOnBus, AddressChangeIsAnsweredFromTheNewAddress) {
  bus.AddMeter(Meter(1, meter::kExampleBytes));
  ExchangeHooks hooks;
  hooks.formRequest = [](ExchangeState& s) {
    s.FAddress = 1;
    s.FRegister = kAddressChangeRegister;
    return 5;
  };
  BusExchange(state, bus, sleeper, kAddressChangeTiming, 0, hooks);
  EXPECT_EQ(state.FBadAnswer, 0);
  EXPECT_EQ(state.FAnswer[0], 5);
  EXPECT_THAT(bus.SentToBus(), ElementsAre(0x01, 0x03, 0x00, 0x0D, 0x05, 0x01, 0xE6, 0x69));
  EXPECT_EQ(sleeper.TotalMs(), 2580u);
  EXPECT_FALSE(Run(1, kProbeRegister, kDiscoveryTiming));
  EXPECT_TRUE(Run(5, kProbeRegister, kDiscoveryTiming));
}

// An answer after the wait counts as silence; if it is in the input queue when
// the next exchange starts, that exchange's flush throws it away.
TEST_F(ExchangeOnBus, LateAnswerIsSilenceAndTheNextFlushDropsIt) {
  Faults late;
  late.lateBy = milliseconds(600);
  bus.AddMeter(Meter(1, meter::kExampleBytes, late));
  EXPECT_FALSE(Run(1, kProbeRegister, kSearchTiming));
  EXPECT_THAT(Answer(), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
  sleeper.Sleep(200);  // the operation busy between exchanges while the answer comes in
  EXPECT_EQ(bus.InputQueue(), Bytes(BuildResponse(1, 0x03, 0xE8)));
  EXPECT_FALSE(Run(1, kProbeRegister, kSearchTiming));  // its own answer is late again
  EXPECT_THAT(Answer(), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
}

// In the poll the address stays the same, so a late answer that arrives after
// the next exchange's flush passes as that exchange's answer.
TEST_F(ExchangeOnBus, LateAnswerAfterTheNextFlushIsTakenAsItsAnswer) {
  Faults late;
  late.lateBy = milliseconds(2200);
  bus.AddMeter(Meter(1, meter::kExampleBytes, late));
  EXPECT_FALSE(Run(1, 0, kPollRegister0Timing));
  EXPECT_TRUE(Run(1, 1, kPollRegisterTiming));
  EXPECT_EQ(Answer(), Bytes(BuildResponse(1, 0x00, meter::kExampleBytes[0])))
      << "register 1 got the answer of register 0";
}

// A byte that never arrived reads as 0x00: a seven-byte answer whose checksum
// ends in 0x00 is accepted, any other seven-byte answer is not.
TEST_F(ExchangeOnBus, SevenByteAnswerPassesWhenItsMissingByteWouldBeZero) {
  // Register 1 carries b1 low and b2 high: find data whose checksum ends in 0x00.
  meter::DataBytes zeroEnding{}, otherEnding{};
  for (int data = 0; data < 0x10000; ++data) {
    const auto high = static_cast<std::uint8_t>(data >> 8), low = static_cast<std::uint8_t>(data);
    meter::DataBytes& b = BuildResponse(1, high, low)[7] == 0 ? zeroEnding : otherEnding;
    b[1] = low;
    b[2] = high;
  }
  ASSERT_EQ(BuildResponse(1, zeroEnding[2], zeroEnding[1])[7], 0x00);
  Faults shortAnswer;
  shortAnswer.missingBytes = 1;
  for (const auto& [bytes, accepted] : {std::pair{zeroEnding, true}, std::pair{otherEnding, false}}) {
    bus.ClearMeters();
    bus.AddMeter(Meter(1, bytes, shortAnswer));
    EXPECT_EQ(Run(1, 1, kPollRegisterTiming), accepted) << int{bytes[2]} << " " << int{bytes[1]};
    EXPECT_EQ(state.FAnswer[7], 0x00);
  }
}

TEST_F(ExchangeOnBus, OnlyTheFirstEightBytesAreExaminedTheRestFlushedNextTime) {
  Faults extra;
  extra.extraBytes = 3;
  bus.AddMeter(Meter(1, meter::kExampleBytes, extra));
  EXPECT_TRUE(Run(1, 1, kPollRegisterTiming));
  EXPECT_THAT(bus.InputQueue(), ElementsAre(0xA5, 0xA6, 0xA7));
  EXPECT_TRUE(Run(1, 3, kPollRegisterTiming));
  EXPECT_EQ(Answer(), Bytes(BuildResponse(1, 0x30, 0x39)));
}

TEST_F(ExchangeOnBus, PortNotOpenEveryExchangeFailsAndTakesItsFullTime) {
  Meter& m = bus.AddMeter(Meter(1, meter::kExampleBytes));
  bus.SetOpen(false);
  bus.SetOpenRefused(true);
  bus.SetComNumber(1);
  bus.SetOpen(true);
  ASSERT_FALSE(bus.Open());
  for (int reg : kPollRegisters) {
    EXPECT_FALSE(Run(1, reg, reg == 0 ? kPollRegister0Timing : kPollRegisterTiming)) << reg;
    EXPECT_THAT(Answer(), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
  }
  EXPECT_EQ(sleeper.TotalMs(), 8840u);
  EXPECT_THAT(bus.SentToBus(), IsEmpty());
  EXPECT_EQ(m.RequestsHeard(), 0);
}

// The converter listens only while RTS is off: an answer that starts while the
// PC still holds RTS loses its first byte.
TEST_F(ExchangeOnBus, AnswerWhileRtsIsStillOnIsNotHeard) {
  Faults hasty;
  hasty.lateBy = microseconds(0);
  bus.AddMeter(Meter(1, meter::kExampleBytes, hasty));
  EXPECT_FALSE(Run(1, 1, kPollRegisterTiming));  // RTS drops 6.7 ms after the last byte
  const Frame full = BuildResponse(1, 0x03, 0xE8);
  EXPECT_THAT(Answer(), ElementsAre(full[1], full[2], full[3], full[4], full[5], full[6], full[7], 0));
}

TEST_F(ExchangeOnBus, BytesWrittenWhileRtsIsOffNeverReachTheBus) {
  Meter& m = bus.AddMeter(Meter(1, meter::kExampleBytes));
  for (std::uint8_t b : BuildRequest(1, 1, 0)) {
    bus.PutChar(static_cast<char>(b));
    sleeper.Sleep(15);
  }
  sleeper.Sleep(500);
  EXPECT_THAT(bus.SentToBus(), IsEmpty());
  EXPECT_EQ(m.RequestsHeard(), 0);
  EXPECT_THAT(bus.InputQueue(), IsEmpty());
}

TEST_F(ExchangeOnBus, MeterThatFailsFirstAnswersLater) {
  Faults flaky;
  flaky.failFirst = 2;
  bus.AddMeter(Meter(4, meter::kExampleBytes, flaky));
  EXPECT_FALSE(Run(4, 0, kPollRegister0Timing));
  EXPECT_FALSE(Run(4, 1, kPollRegisterTiming));
  EXPECT_TRUE(Run(4, 3, kPollRegisterTiming));
}

// Two meters at one address answer at once and garble each other; noise that
// arrives before an answer takes its place among the first eight bytes.
TEST_F(ExchangeOnBus, CollisionsAndNoiseSpoilTheAnswer) {
  meter::DataBytes other = meter::kExampleBytes;
  other[1] = 0x11;
  bus.AddMeter(Meter(3, meter::kExampleBytes));
  bus.AddMeter(Meter(3, other));
  EXPECT_FALSE(Run(3, 1, kPollRegisterTiming));
  const Frame a = BuildResponse(3, 0x03, 0xE8), b = BuildResponse(3, 0x03, 0x11);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(state.FAnswer[i], a[i] & b[i]) << i;

  bus.ClearMeters();
  bus.AddMeter(Meter(4, meter::kExampleBytes));
  const microseconds start = sleeper.Clock().Now();
  bus.InjectFromDevice({0xFF}, start + milliseconds(621));  // after RTS drops at 620, before the answer
  EXPECT_FALSE(Run(4, 1, kPollRegisterTiming));
  EXPECT_EQ(state.FAnswer[0], 0xFF);
  EXPECT_EQ(state.FAnswer[1], 0x04);
}

}  // namespace
}  // namespace busproto
