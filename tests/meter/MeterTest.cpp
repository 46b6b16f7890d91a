/*
 * Drives the simulated meter through Hear: each test builds a request frame, passes it in with a
 * time, and compares the optional reply's bytes, delay and late flag with frames from busproto.
 * Faults given at construction shape or suppress replies, and register 13 moves the address.
 * MovedReadings is checked for how flow, volume and hours change with time, and DemoMeters for its
 * spread of meters.
 */
#include "meter/Meter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meter/DemoMeters.h"
#include "meter/MovingReadings.h"
#include "tests/support/FrameBytes.h"

#include <set>

namespace meter {
namespace {

using busproto::BuildRequest;
using busproto::BuildResponse;
using busproto::Frame;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test_support::Bytes;

// Per the cases, register 0 answers b[0] alone, an odd register n answers low b[n] and high
// b[n+1], register 12 answers b[12] alone and register 20 answers zeros. With b[i] = 0x10 + i,
// register 3 gives 0x13 and 0x14.
TEST(Meter, RegistersCarryTheDataBytesInPairs) {
  DataBytes b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0x10 + i);
  Meter m(9, b);
  const struct {
    int reg;
    std::uint8_t high, low;
  } cases[] = {{0, 0x00, 0x10},  {1, 0x12, 0x11},  {3, 0x14, 0x13},
               {11, 0x1C, 0x1B}, {12, 0x00, 0x1C}, {20, 0, 0}};
  for (const auto& c : cases) {
    const auto reply = m.Hear(BuildRequest(9, c.reg, 0), milliseconds(0));
    ASSERT_TRUE(reply) << c.reg;
    EXPECT_EQ(reply->bytes, Bytes(BuildResponse(9, c.high, c.low))) << c.reg;
    EXPECT_EQ(reply->delay, kTurnaround);
  }
}

TEST(Meter, IgnoresRequestsForOtherAddresses) {
  Meter m(9, kExampleBytes);
  EXPECT_FALSE(m.Hear(BuildRequest(8, 1, 0), milliseconds(0)));
  EXPECT_TRUE(m.Hear(BuildRequest(9 + 256, 1, 0), milliseconds(0)));  // 265 goes out as 9
  // Only the request the meter answered is counted.
  EXPECT_EQ(m.RequestsHeard(), 1);
}

// The register-13 value is the new address: the reply already comes from 5, and from then on only
// 5 is answered.
TEST(Meter, RegisterThirteenMovesItToTheDataByteAndItAnswersFromThere) {
  Meter m(1, kExampleBytes);
  const auto reply = m.Hear(BuildRequest(1, 13, 5), milliseconds(0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes[0], 5);
  EXPECT_TRUE(
      busproto::IsAcceptedResponse(Frame{reply->bytes[0], reply->bytes[1], reply->bytes[2], reply->bytes[3],
                                         reply->bytes[4], reply->bytes[5], reply->bytes[6], reply->bytes[7]},
                                   5, true));
  EXPECT_EQ(m.Address(), 5);
  EXPECT_FALSE(m.Hear(BuildRequest(1, 1, 0), milliseconds(0)));
  EXPECT_TRUE(m.Hear(BuildRequest(5, 1, 0), milliseconds(0)));
}

struct FaultCase {
  const char* name;
  Faults faults;
  bool answers;
  bool accepted;  // by the tests of a request to address 1
  std::size_t size;
};

TEST(Meter, FaultsShapeTheAnswer) {
  const Frame request = BuildRequest(1, 1, 0);
  const auto with = [](auto set) {
    Faults f;
    set(f);
    return f;
  };
  // Each case sets one fault. Accepted is judged on the first eight reply bytes, zero-filled when
  // the reply is shorter, so a reply with extra bytes still passes.
  const FaultCase cases[] = {
      {"none", {}, true, true, 8},
      {"silent", with([](Faults& f) { f.silent = true; }), false, false, 0},
      {"late", with([](Faults& f) { f.lateBy = milliseconds(900); }), true, true, 8},
      {"garbled checksum", with([](Faults& f) { f.garbledChecksum = true; }), true, false, 8},
      {"wrong address", with([](Faults& f) { f.wrongAddress = true; }), true, false, 8},
      {"echo", with([](Faults& f) { f.echo = true; }), true, false, 8},
      {"short", with([](Faults& f) { f.missingBytes = 3; }), true, false, 5},
      {"extra", with([](Faults& f) { f.extraBytes = 4; }), true, true, 12},
  };
  for (const FaultCase& c : cases) {
    Meter m(1, kExampleBytes, c.faults);
    const auto reply = m.Hear(request, milliseconds(0));
    ASSERT_EQ(reply.has_value(), c.answers) << c.name;
    if (!reply) continue;
    EXPECT_EQ(reply->bytes.size(), c.size) << c.name;
    Frame first8{};
    std::copy_n(reply->bytes.begin(), std::min<std::size_t>(8, reply->bytes.size()), first8.begin());
    EXPECT_EQ(busproto::IsAcceptedResponse(first8, 1, true), c.accepted) << c.name;
    // Only the late fault changes the delay, to its 900 ms; every other reply waits kTurnaround.
    EXPECT_EQ(reply->delay, c.faults.lateBy.value_or(kTurnaround)) << c.name;
    EXPECT_EQ(reply->late, c.faults.lateBy.has_value()) << c.name;
  }
  // The wrong address is well formed: only the address test fails.
  Faults wrong;
  wrong.wrongAddress = true;
  const auto reply = Meter(1, kExampleBytes, wrong).Hear(request, milliseconds(0));
  // The payload is register 1's flow count 1000 = 0x03E8, sent from address 2 instead of 1.
  EXPECT_EQ(reply->bytes, Bytes(BuildResponse(2, 0x03, 0xE8)));
  Faults echo;
  echo.echo = true;
  EXPECT_EQ(Meter(1, kExampleBytes, echo).Hear(request, milliseconds(0))->bytes, Bytes(request));
}

TEST(Meter, FailsTheFirstRequestsThenAnswers) {
  Faults f;
  // The first two requests get no answer, and the register-13 request among them leaves the
  // address at 3.
  f.failFirst = 2;
  Meter m(3, kExampleBytes, f);
  EXPECT_FALSE(m.Hear(BuildRequest(3, 0, 0), milliseconds(0)));
  EXPECT_FALSE(m.Hear(BuildRequest(3, 13, 4), milliseconds(0)));  // not acted on either
  EXPECT_EQ(m.Address(), 3);
  EXPECT_TRUE(m.Hear(BuildRequest(3, 0, 0), milliseconds(0)));
  EXPECT_TRUE(m.Hear(BuildRequest(3, 1, 0), milliseconds(0)));
}

// Little-endian counts: flow from bytes 1-2, hours from bytes 3-5, volume from bytes 6-9.
std::uint32_t FlowCount(const DataBytes& b) { return b[1] + 256u * b[2]; }
std::uint32_t VolumeCount(const DataBytes& b) {
  return b[6] + 256u * b[7] + 65536u * b[8] + 16777216u * b[9];
}
std::uint32_t HoursCount(const DataBytes& b) { return b[3] + 256u * b[4] + 65536u * b[5]; }

TEST(MovingReadings, FlowWandersVolumeAndHoursGrow) {
  const DataBytes start = kExampleBytes;  // flow count 1000, DN code 7
  EXPECT_EQ(MovedReadings(start, Duration{0}), start);
  std::uint32_t lastVolume = VolumeCount(start);
  std::set<std::uint32_t> flows;
  // Sampled every 7 s for two hours, flow stays within 20 % of 1000, volume never falls, and bytes
  // 0, 11 and 12 keep their values.
  for (int s = 7; s <= 7200; s += 7) {
    const DataBytes b = MovedReadings(start, seconds(s));
    flows.insert(FlowCount(b));
    EXPECT_GE(FlowCount(b), 800u);
    EXPECT_LE(FlowCount(b), 1200u);
    EXPECT_GE(VolumeCount(b), lastVolume);
    lastVolume = VolumeCount(b);
    EXPECT_EQ(b[0], start[0]);
    EXPECT_EQ(b[11], start[11]);
    EXPECT_EQ(b[12], start[12]);
  }
  EXPECT_GT(flows.size(), 20u);  // many values, not a constant or a toggle
  // Two hours at about 5.62 m³/h on DN 50 (10000 counts per m³): some 112 000 counts.
  const DataBytes later = MovedReadings(start, seconds(7200));
  // 5.6243 m³/h (1000 / 177.8) for 2 h at 10000 counts per m³ gives 112486.
  EXPECT_NEAR(VolumeCount(later) - VolumeCount(start), 112486.0, 200.0);
  // Hours count in tenths, so 7200 s adds 20.
  EXPECT_EQ(HoursCount(later), HoursCount(start) + 20);
}

TEST(MovingReadings, FlowNeverLeavesItsRange) {
  DataBytes start = kExampleBytes;
  start[1] = 0xFF;
  start[2] = 64;  // the largest flow count
  // 0xFF + 256 × 64 = 16639 is the largest flow count, and moving readings never pass it.
  for (int s = 0; s < 60; ++s) EXPECT_LE(FlowCount(MovedReadings(start, seconds(s))), 16639u);
  Faults f;
  f.moving = true;
  Meter m(1, start, f);
  m.Hear(BuildRequest(1, 1, 0), seconds(100));
  const auto reply = m.Hear(BuildRequest(1, 1, 0), seconds(115));  // a quarter period later
  // The fourth reply byte still holds 64, the starting high flow byte.
  EXPECT_EQ(reply->bytes[3], 64);
}

// Byte 12's low four bits are the DN code, a nonzero byte 0 is an error, and byte 11 ≤ 10 with no
// error is the deposits state. The set needs four DN codes, both the error and deposits states,
// and distinct addresses.
TEST(DemoMeters, CoverTheStatesAMeterReports) {
  const std::vector<Meter> demo = DemoMeters();
  ASSERT_GE(demo.size(), 4u);
  EXPECT_EQ(demo[0].Address(), 1);
  EXPECT_EQ(demo[0].Bytes(), kExampleBytes);
  std::set<int> addresses, dnCodes;
  bool error = false, deposits = false;
  for (const Meter& m : demo) {
    addresses.insert(m.Address());
    dnCodes.insert(m.Bytes()[12] & 0x0F);
    error |= m.Bytes()[0] != 0;
    deposits |= m.Bytes()[0] == 0 && m.Bytes()[11] <= 10;
    EXPECT_LE(m.Bytes()[2], 64);
  }
  EXPECT_EQ(addresses.size(), demo.size());
  EXPECT_GE(dnCodes.size(), 4u);
  EXPECT_TRUE(error);
  EXPECT_TRUE(deposits);
}

}  // namespace
}  // namespace meter
