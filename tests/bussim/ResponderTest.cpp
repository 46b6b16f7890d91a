#include "bussim/Responder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meter/DemoMeters.h"
#include "tests/support/FrameBytes.h"

namespace bussim {
namespace {

using busproto::BuildRequest;
using busproto::BuildResponse;
using std::chrono::milliseconds;
using test_support::Bytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(Responder, AnswersByteByByteAtTheLineRate) {
  std::vector<std::string> log;
  Responder r({meter::Meter(1, meter::kExampleBytes)}, false, [&](Duration at, const std::string& line) {
    log.push_back(std::to_string(at.count()) + " " + line);
  });
  const auto request = BuildRequest(1, 1, 0);
  r.Heard({request.data(), 5}, milliseconds(0));
  EXPECT_FALSE(r.NextDue());
  r.Heard({request.data() + 5, 3}, milliseconds(100));
  const Duration start = milliseconds(100) + meter::kTurnaround;
  std::vector<std::uint8_t> received;
  for (int i = 1; i <= 8; ++i) {
    ASSERT_EQ(r.NextDue(), start + i * kByteTime);
    EXPECT_THAT(r.TakeDue(start + i * kByteTime - Duration{1}), IsEmpty());
    const auto due = r.TakeDue(start + i * kByteTime);
    ASSERT_EQ(due.size(), 1u);
    received.push_back(due[0]);
  }
  EXPECT_EQ(received, Bytes(BuildResponse(1, 0x03, 0xE8)));
  EXPECT_FALSE(r.NextDue());
  EXPECT_THAT(log, ElementsAreArray({"100000 heard    01 03 00 01 00 01 F8 99",
                                     "120000 answered 01 03 01 03 E8 00 9C BB  (meter 1)"}));
}

TEST(Responder, FastAnswersAtOnceButKeepsALateMetersDelay) {
  meter::Faults late;
  late.lateBy = milliseconds(900);
  Responder r({meter::Meter(1, meter::kExampleBytes), meter::Meter(2, meter::kExampleBytes, late)}, true);
  const auto toOne = BuildRequest(1, 0, 0);
  r.Heard(toOne, milliseconds(50));
  EXPECT_EQ(r.TakeDue(milliseconds(50)), Bytes(BuildResponse(1, 0, 0)));
  const auto toTwo = BuildRequest(2, 0, 0);
  r.Heard(toTwo, milliseconds(60));
  EXPECT_THAT(r.TakeDue(milliseconds(959)), IsEmpty());
  EXPECT_EQ(r.TakeDue(milliseconds(960)), Bytes(BuildResponse(2, 0, 0)));

  // Late once on register 1: that answer keeps its delay the first time only.
  meter::Faults lateOnce;
  lateOnce.lateOnceOn = 1;
  Responder once({meter::Meter(3, meter::kExampleBytes, lateOnce)}, true);
  const auto register0 = BuildRequest(3, 0, 0), register1 = BuildRequest(3, 1, 0);
  const auto answer1 = Bytes(BuildResponse(3, 0x03, 0xE8));
  once.Heard(register0, milliseconds(0));
  EXPECT_EQ(once.TakeDue(milliseconds(0)), Bytes(BuildResponse(3, 0, 0)));
  once.Heard(register1, milliseconds(10));
  EXPECT_THAT(once.TakeDue(milliseconds(709)), IsEmpty());
  EXPECT_EQ(once.TakeDue(milliseconds(710)), answer1);
  once.Heard(register1, milliseconds(800));
  EXPECT_EQ(once.TakeDue(milliseconds(800)), answer1);
}

// A PC that sends requests far faster than the answers can go out, and
// never reads them, must not make the queue of answers grow without end.
TEST(Responder, RequestsFloodingInFasterThanAnswersLeaveHoldABoundedQueue) {
  Responder r({meter::Meter(1, meter::kExampleBytes)}, false);
  const auto request = BuildRequest(1, 1, 0);
  for (int i = 0; i < 5000; ++i) r.Heard(request, milliseconds(i));
  const std::vector<std::uint8_t> due = r.TakeDue(std::chrono::hours(1));
  EXPECT_LE(due.size(), kMaxDueBytes);
  EXPECT_GE(due.size(), kMaxDueBytes - 8);
  r.Heard(request, std::chrono::hours(1));  // answers again once the queue has gone out
  EXPECT_EQ(r.TakeDue(std::chrono::hours(2)), Bytes(BuildResponse(1, 0x03, 0xE8)));
}

TEST(Responder, GarbageAroundRequestsIsSkipped) {
  Responder r({meter::Meter(7, meter::kExampleBytes)}, true);
  std::vector<std::uint8_t> stream{0x00, 0xFF, 0x07, 0x03};
  const auto request = BuildRequest(7, 3, 0);
  stream.insert(stream.end(), request.begin(), request.end());
  stream.insert(stream.end(), {0x07, 0x03, 0x00});
  r.Heard(stream, milliseconds(0));
  EXPECT_EQ(r.TakeDue(milliseconds(0)), Bytes(BuildResponse(7, 0x30, 0x39)));
}

// The line's faults, seen from the PC's side: what arrives after one request
// to a sound meter, and what arrives on an idle line.
TEST(Responder, FaultsOfTheLine) {
  const auto request = BuildRequest(1, 1, 0);
  const auto answer = Bytes(BuildResponse(1, 0x03, 0xE8));
  auto echoed = Bytes(request);
  echoed.insert(echoed.end(), answer.begin(), answer.end());
  struct Case {
    const char* what;
    LineFaults line;
    std::vector<std::uint8_t> afterRequest;
  };
  const Case cases[] = {
      {"sound line", {}, answer},
      {"echo", {.echo = true}, echoed},
      {"A and B swapped", {.swapped = true}, {0x00}},
      {"dead line", {.dead = true}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Responder r({meter::Meter(1, meter::kExampleBytes)}, false, {}, c.line);
    for (std::size_t i = 0; i < request.size(); ++i)  // as the PC sends: a byte every 15 ms
      r.Heard({request.data() + i, 1}, milliseconds(15 * static_cast<int>(i)));
    EXPECT_EQ(r.TakeDue(milliseconds(500)), c.afterRequest);
    EXPECT_FALSE(r.NextDue());
  }
}

// Crossed wires: the meters hear nothing, so none answers or moves; each
// whole request the PC sends is followed by the break of the idle line.
TEST(Responder, SwappedLineGivesABreakAfterEachRequestAndNoAnswer) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "at the line rate");
    Responder r({meter::Meter(1, meter::kExampleBytes)}, fast, {}, {.swapped = true});
    const auto move = BuildRequest(1, busproto::kAddressChangeRegister, 9);
    r.Heard({move.data(), 5}, milliseconds(60));
    EXPECT_FALSE(r.NextDue());  // no break before the request is whole
    r.Heard({move.data() + 5, 3}, milliseconds(100));
    const Duration breakAt = milliseconds(100) + (fast ? Duration{0} : kByteTime);
    EXPECT_EQ(r.NextDue(), breakAt);
    EXPECT_THAT(r.TakeDue(breakAt - Duration{1}), IsEmpty());
    EXPECT_THAT(r.TakeDue(breakAt), ElementsAre(0x00));
    EXPECT_THAT(r.TakeDue(std::chrono::seconds(10)), IsEmpty());
    EXPECT_EQ(r.Meters()[0].Address(), 1);
    EXPECT_EQ(r.Meters()[0].RequestsHeard(), 0);

    const auto read = BuildRequest(1, 1, 0);
    r.Heard(read, std::chrono::seconds(11));
    EXPECT_THAT(r.TakeDue(std::chrono::seconds(12)), ElementsAre(0x00));
  }
}

// Two meters at one address: answers that start together are one signal on
// the wire, each bit the AND of both drivers; a later answer stays apart.
TEST(Responder, TwoMetersAtOneAddressCollide) {
  meter::DataBytes other = meter::kExampleBytes;
  other[1] = 0xB2;  // register 1 (b1, b2) differs, register 3 (b3, b4) is the same
  const auto alone = Bytes(BuildResponse(1, 0x03, 0xE8)), othersAlone = Bytes(BuildResponse(1, 0x03, 0xB2));
  const auto register3 = Bytes(BuildResponse(1, 0x30, 0x39));
  auto anded = alone;
  for (std::size_t i = 0; i < anded.size(); ++i) anded[i] &= othersAlone[i];
  auto withTail = register3;
  withTail.insert(withTail.end(), {0xA5, 0xA6});
  auto oneAfterTheOther = alone;
  oneAfterTheOther.insert(oneAfterTheOther.end(), othersAlone.begin(), othersAlone.end());
  struct Case {
    const char* what;
    std::uint8_t reg;
    meter::Faults othersFaults;
    std::vector<std::uint8_t> received;
    bool sound;  // the first eight bytes make an accepted answer
  };
  const Case cases[] = {
      {"values differ", 1, {}, anded, false},
      {"values equal", 3, {}, register3, true},
      {"one answer longer", 3, {.extraBytes = 2}, withTail, true},
      {"one answer later", 1, {.lateBy = milliseconds(900)}, oneAfterTheOther, true},
  };
  for (const bool fast : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (fast ? ", fast" : ""));
      std::vector<std::string> log;
      Responder r({meter::Meter(1, meter::kExampleBytes), meter::Meter(1, other, c.othersFaults)}, fast,
                  [&](Duration, const std::string& line) { log.push_back(line); });
      r.Heard(BuildRequest(1, c.reg, 0), milliseconds(0));
      const auto received = r.TakeDue(std::chrono::seconds(2));
      EXPECT_EQ(received, c.received);
      ASSERT_GE(received.size(), 8u);
      busproto::Frame first{};
      std::copy_n(received.begin(), first.size(), first.begin());
      EXPECT_EQ(received[0], 1);     // the address and function are the same in both
      EXPECT_EQ(received[1], 0x03);  // and come through
      EXPECT_EQ(busproto::ResponseFaults(first, 1, true), c.sound ? 0u : unsigned{busproto::kBadChecksum});
      const bool collided = std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.starts_with("answers collide: 2 meters at address 1");
      });
      EXPECT_EQ(collided, c.othersFaults.lateBy == std::nullopt);
    }
  }
}

TEST(Responder, NoiseAndASecondMasterFillAnIdleLine) {
  Responder noisy({}, false, {}, {.noisePerSecond = 100});
  std::size_t bytes = 0;
  for (int second = 1; second <= 10; ++second) bytes += noisy.TakeDue(std::chrono::seconds(second)).size();
  EXPECT_GT(bytes, 800u);  // about a thousand, at no fixed rhythm
  EXPECT_LT(bytes, 1200u);
  ASSERT_TRUE(noisy.NextDue());
  EXPECT_GT(*noisy.NextDue(), std::chrono::seconds(10));

  // The other master's request, and the answer of a meter at the address it asks.
  Responder shared({meter::Meter(kSecondMasterAddress, meter::kExampleBytes)}, false, {},
                   {.secondMaster = milliseconds(700)});
  EXPECT_EQ(shared.NextDue(), milliseconds(700));
  EXPECT_THAT(shared.TakeDue(milliseconds(699)), IsEmpty());
  auto expected = Bytes(BuildRequest(kSecondMasterAddress, 1, 0));
  const auto itsAnswer = Bytes(BuildResponse(kSecondMasterAddress, 0x03, 0xE8));
  expected.insert(expected.end(), itsAnswer.begin(), itsAnswer.end());
  EXPECT_EQ(shared.TakeDue(milliseconds(1300)), expected);
  EXPECT_EQ(shared.TakeDue(milliseconds(1480)).size(), 8u);  // the next request, before its answer
}

}  // namespace
}  // namespace bussim
