// The order of one exchange's port calls, sleeps and hooks, and what it makes
// of the answer, against a link that records every call into one trace.

#include "busproto/Exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "busproto/Frame.h"
#include "testing/RecordingSleeper.h"

namespace busproto {
namespace {

using ::testing::ElementsAreArray;

using Trace = std::vector<std::string>;

// Gives each byte as two upper-case hex digits, so a trace entry reads like "put F8"; the
// three-char buffer holds the two digits and the terminating NUL.
std::string Hex(std::uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

// Records the port calls; `reply` arrives while the exchange waits for it.
class TraceLink : public BusLink {
 public:
  explicit TraceLink(Trace& trace) : trace_(trace) {}
  // Drops whatever is still queued in `incoming`. Bytes stay there when a reply is longer than the
  // read: an 11-byte reply read with a count of 8 leaves 3 bytes until the next flush.
  void FlushInBuffer() override {
    trace_.push_back("flush");
    incoming.clear();
  }
  void SetRTS(bool on) override { trace_.push_back(on ? "rts on" : "rts off"); }
  void PutChar(char c) override { trace_.push_back("put " + Hex(static_cast<std::uint8_t>(c))); }
  // The reply is moved into `incoming` only here, at the read, so a flush earlier in the same
  // exchange cannot drop it. The method then hands out at most `count` bytes and returns how many
  // it gave. An empty reply returns 0 and leaves `destination` untouched.
  unsigned long GetBlock(char* destination, unsigned long count) override {
    trace_.push_back("get " + std::to_string(count));
    incoming.insert(incoming.end(), reply.begin(), reply.end());  // arrived during the wait
    reply.clear();
    unsigned long n = 0;
    for (; n < count && !incoming.empty(); ++n) {
      destination[n] = static_cast<char>(incoming.front());
      incoming.pop_front();
    }
    return n;
  }
  void SetComNumber(int) override {}
  void SetOpen(bool) override {}
  // The link always reports an open port and no error, so every exchange in these tests runs its
  // full sequence of port calls.
  bool Open() const override { return true; }
  std::uint32_t OpenError() const override { return 0; }

  // Bytes that have been received but not yet read; only FlushInBuffer empties it.
  std::deque<std::uint8_t> incoming;
  std::vector<std::uint8_t> reply;  // arrives while the exchange waits for it

 private:
  Trace& trace_;
};

// Writes each sleep into the same trace as the port calls, so the tests check how sleeps and port
// calls interleave, not only their durations.
class TraceSleeper : public Sleeper {
 public:
  explicit TraceSleeper(Trace& trace) : trace_(trace) {}
  void Sleep(unsigned ms) override { trace_.push_back("sleep " + std::to_string(ms)); }

 private:
  Trace& trace_;
};

// What one exchange must do, step by step, for a request and its pauses.
Trace ExpectedTrace(const Frame& request, const ExchangeTiming& t) {
  // The exchange flushes, raises RTS and sleeps for the pre-send delay. It then puts each byte
  // followed by a pause: indices 0 to 6 use pauseAfterBytes1To7Ms and index 7 uses
  // pauseAfterByte8Ms. After that come RTS off, the answer wait, one read of 8 bytes, and a second
  // RTS off after the read.
  Trace trace{"flush", "rts on", "sleep " + std::to_string(t.preSendMs)};
  for (std::size_t i = 0; i < request.size(); ++i) {
    trace.push_back("put " + Hex(request[i]));
    trace.push_back("sleep " + std::to_string(i < 7 ? t.pauseAfterBytes1To7Ms : t.pauseAfterByte8Ms));
  }
  trace.insert(trace.end(), {"rts off", "sleep " + std::to_string(t.answerWaitMs), "get 8", "rts off"});
  return trace;
}

// `sleeps` holds ten entries: the pre-send delay, one pause after each of the eight bytes, and the
// answer wait.
struct OperationCase {
  const char* name;
  ExchangeTiming timing;
  std::int32_t address, reg, data;
  Frame request;                 // the bytes on the wire
  std::vector<unsigned> sleeps;  // the sleeps, in order
};

// Each row's sleeps add up to that operation's total in TotalsOfTheOperations. For example, search
// is 50 + 7×15 + 10 + 500 = 665 and discovery is 50 + 8×10 + 400 = 530. Bytes 6 and 7 of each
// request are its checksum, high byte first.
const OperationCase kOperations[] = {
    {"search",
     kSearchTiming,
     1,
     1,
     0,
     {0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xF8, 0x99},
     {50, 15, 15, 15, 15, 15, 15, 15, 10, 500}},
    {"poll register 0",
     kPollRegister0Timing,
     1,
     0,
     0,
     {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x78, 0x8E},
     {500, 15, 15, 15, 15, 15, 15, 15, 15, 1500}},
    {"poll register 1",
     kPollRegisterTiming,
     1,
     1,
     0,
     {0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xF8, 0x99},
     {500, 15, 15, 15, 15, 15, 15, 15, 15, 500}},
    {"discovery",
     kDiscoveryTiming,
     0,
     1,
     0,
     {0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x9A},
     {50, 10, 10, 10, 10, 10, 10, 10, 10, 400}},
    {"address change",
     kAddressChangeTiming,
     1,
     13,
     5,
     {0x01, 0x03, 0x00, 0x0D, 0x05, 0x01, 0xE6, 0x69},
     {500, 10, 10, 10, 10, 10, 10, 10, 10, 2000}},
};

TEST(BusExchange, EachOperationSendsItsFrameWithItsPauses) {
  for (const OperationCase& c : kOperations) {
    Trace trace;
    TraceLink link(trace);
    TraceSleeper traceSleeper(trace);
    ExchangeState state;
    state.FAddress = c.address;
    state.FRegister = c.reg;
    BusExchange(state, link, traceSleeper, c.timing, c.data);
    EXPECT_THAT(trace, ElementsAreArray(ExpectedTrace(c.request, c.timing))) << c.name;
    // The exchange leaves the checksum it sent in FCrcHigh and FCrcLow, which must match bytes 6
    // and 7 as sent.
    EXPECT_EQ(state.FCrcHigh, c.request[6]) << c.name;
    EXPECT_EQ(state.FCrcLow, c.request[7]) << c.name;

    // A second run on the same state checks the sleep durations alone. TraceLink's trace keeps
    // growing during this run but is not checked again.
    RecordingSleeper recorder;
    BusExchange(state, link, recorder, c.timing, c.data);
    EXPECT_THAT(recorder.Sleeps(), ElementsAreArray(c.sleeps)) << c.name;
  }
}

TEST(BusExchange, TotalsOfTheOperations) {
  // Each total is the sum of one operation's sleeps. Because the recording clock ends at the same
  // value, nothing but the sleeps advances virtual time during an exchange.
  const std::pair<ExchangeTiming, unsigned> totals[] = {{kSearchTiming, 665},
                                                        {kDiscoveryTiming, 530},
                                                        {kAddressChangeTiming, 2580},
                                                        {kPollRegister0Timing, 2120},
                                                        {kPollRegisterTiming, 1120}};
  for (const auto& [timing, ms] : totals) {
    Trace trace;
    TraceLink link(trace);
    RecordingSleeper sleeper;
    ExchangeState state;
    BusExchange(state, link, sleeper, timing);
    EXPECT_EQ(sleeper.TotalMs(), ms);
    EXPECT_EQ(sleeper.Clock().Now(), std::chrono::milliseconds(ms));
  }
}

// The address change forms its request once RTS is on and the pre-send delay
// is over; the raw answer is seen before the tests, the result after them.
TEST(BusExchange, HooksRunAtTheirPlaces) {
  Trace trace;
  TraceLink link(trace);
  TraceSleeper sleeper(trace);
  ExchangeState state;
  state.FBadAnswer = 1;                               // left from before: only the tests may clear it
  const Frame answer = BuildResponse(7, 0x00, 0x07);  // neither address: still accepted
  link.reply.assign(answer.begin(), answer.end());
  // Records the first answer byte and FBadAnswer as they stand when the hook is called.
  const auto seen = [&](const char* step, const ExchangeState& s) {
    trace.push_back(std::string(step) + " " + Hex(s.FAnswer[0]) + " bad " + std::to_string(s.FBadAnswer));
  };
  ExchangeHooks hooks;
  hooks.formRequest = [&](ExchangeState& s) {
    trace.push_back("form");
    s.FAddress = 1;
    s.FRegister = kAddressChangeRegister;
    return 5;
  };
  hooks.rawAnswer = [&](const ExchangeState& s) { seen("raw", s); };
  hooks.handleResult = [&](const ExchangeState& s) { seen("result", s); };
  BusExchange(state, link, sleeper, kAddressChangeTiming, 0, hooks);

  Trace expected = ExpectedTrace({0x01, 0x03, 0x00, 0x0D, 0x05, 0x01, 0xE6, 0x69}, kAddressChangeTiming);
  // Index 3 lies after flush, RTS on and the pre-send sleep, so the request is formed just before
  // the first byte goes out.
  expected.insert(expected.begin() + 3, "form");
  // Both hooks run after the read and before the final RTS off. The raw hook still sees the stale
  // FBadAnswer of 1; the result hook sees 0 once the answer is accepted.
  expected.insert(expected.end() - 1, "raw 07 bad 1");
  expected.insert(expected.end() - 1, "result 07 bad 0");
  EXPECT_THAT(trace, ElementsAreArray(expected));
}

// A conversion error while forming the request ends the exchange there: RTS
// stays on, nothing is sent.
TEST(BusExchange, FailureWhileFormingTheRequestLeavesRtsOn) {
  Trace trace;
  TraceLink link(trace);
  TraceSleeper sleeper(trace);
  ExchangeState state;
  ExchangeHooks hooks;
  hooks.formRequest = [](ExchangeState&) -> std::int32_t { throw std::invalid_argument("not a number"); };
  EXPECT_THROW(BusExchange(state, link, sleeper, kAddressChangeTiming, 0, hooks), std::invalid_argument);
  // The trace stops after the pre-send sleep: there are no puts, no RTS off and no read once
  // formRequest throws.
  EXPECT_THAT(trace, ElementsAreArray({"flush", "rts on", "sleep 500"}));
}

struct AnswerCase {
  const char* name;
  ExchangeTiming timing;
  std::vector<std::uint8_t> reply;
  std::uint8_t badBefore;
  std::uint8_t badAfter;
};

// The poll keeps FBadAnswer across its seven exchanges; the others clear it first.
TEST(BusExchange, AcceptanceSetsBadAnswer) {
  const Frame good = BuildResponse(9, 0x12, 0x34);
  const Frame otherAddress = BuildResponse(8, 0x12, 0x34);
  // An echoed request has the right address but is not a response, so it is refused in the search
  // case below.
  const Frame echo = BuildRequest(9, 1, 0);
  const std::vector<std::uint8_t> goodBytes(good.begin(), good.end());
  const AnswerCase cases[] = {
      {"search, good", kSearchTiming, goodBytes, 1, 0},
      {"search, silent", kSearchTiming, {}, 0, 1},
      {"search, echo", kSearchTiming, {echo.begin(), echo.end()}, 0, 1},
      {"discovery, other address", kDiscoveryTiming, {otherAddress.begin(), otherAddress.end()}, 0, 1},
      {"change, other address", kAddressChangeTiming, {otherAddress.begin(), otherAddress.end()}, 1, 0},
      {"poll, good after a bad one", kPollRegisterTiming, goodBytes, 1, 1},
      {"poll, good", kPollRegisterTiming, goodBytes, 0, 0},
      {"poll, silent", kPollRegister0Timing, {}, 0, 1},
  };
  for (const AnswerCase& c : cases) {
    Trace trace;
    TraceLink link(trace);
    RecordingSleeper sleeper;
    ExchangeState state;
    state.FAddress = 9;
    state.FRegister = 1;
    state.FBadAnswer = c.badBefore;
    // Filling FAnswer with 0xEE shows that bytes not received come out as zero rather than stale.
    // The expected answer is the reply padded with zeros to eight bytes.
    std::fill(std::begin(state.FAnswer), std::end(state.FAnswer), std::uint8_t{0xEE});  // stale
    link.reply = c.reply;
    BusExchange(state, link, sleeper, c.timing);
    EXPECT_EQ(state.FBadAnswer, c.badAfter) << c.name;
    Frame answer{};
    std::copy(c.reply.begin(), c.reply.end(), answer.begin());
    EXPECT_THAT(state.FAnswer, ElementsAreArray(answer)) << c.name;
    // This holds even for the silent cases, where FCrc is the checksum of eight zero bytes.
    EXPECT_EQ(state.FCrc, FrameCrcOf(answer)) << c.name << ": FCrc holds the answer's checksum";
  }
}

}  // namespace
}  // namespace busproto
