// How long a close waits for the kernel's output queue, on a stubbed queue
// count and a virtual clock.

#include "platform/oscalls/posix/OutputDrain.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using win::DWORD;

struct Outcome {
  bool drained;
  DWORD waitedMs;
};

// Runs the wait against a queue whose count is a function of the time waited.
Outcome Drain(const std::function<DWORD(DWORD)>& queuedAt, DWORD stallMs) {
  DWORD now = 0;
  const bool drained = win::posix::WaitWhileOutputDrains([&] { return queuedAt(now); },
                                                         [&](DWORD ms) { now += ms; }, stallMs, 10);
  return {drained, now};
}

TEST(OutputDrain, WaitsAsLongAsTheQueueShrinksAndNoLongerWhenItStalls) {
  // 1000 bytes at 1200 bit/s need about nine seconds: far beyond any fixed cap.
  const auto slowLine = [](DWORD ms) { return ms >= 9170 ? 0 : 1000 - ms * 1200 / 11 / 1000; };
  const auto held = [](DWORD) { return DWORD{40}; };
  const auto heldHalfWay = [](DWORD ms) { return ms < 300 ? 80 - ms / 10 : DWORD{50}; };
  // A USB adapter reports its queue in steps of a whole transfer.
  const auto chunked = [](DWORD ms) { return ms >= 2400 ? 0 : 256 - (ms / 600) * 64; };
  struct Case {
    const char* name;
    std::function<DWORD(DWORD)> queuedAt;
    bool drained;
    DWORD minWaitedMs, maxWaitedMs;
  };
  const Case cases[] = {
      {"empty already", [](DWORD) { return DWORD{0}; }, true, 0, 0},
      {"slow line", slowLine, true, 9170, 9180},
      {"chunked", chunked, true, 2400, 2410},
      {"held by flow control", held, false, 1000, 1010},
      {"held half-way", heldHalfWay, false, 1300, 1310},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Drain(c.queuedAt, 1000);
    EXPECT_EQ(outcome.drained, c.drained);
    EXPECT_GE(outcome.waitedMs, c.minWaitedMs);
    EXPECT_LE(outcome.waitedMs, c.maxWaitedMs);
  }
}

TEST(OutputDrain, StallAllowanceCoversOneTransferAtTheLineRate) {
  EXPECT_EQ(win::posix::DrainStallMs(0, 9600), 500u);
  EXPECT_EQ(win::posix::DrainStallMs(100, 1200), 500u + 916u);
  EXPECT_EQ(win::posix::DrainStallMs(5000, 1200), win::posix::DrainStallMs(256, 1200));
  EXPECT_GT(win::posix::DrainStallMs(256, 110), 25000u);
}

}  // namespace
