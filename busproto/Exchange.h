#pragma once
// One request/response exchange on the bus, paced by fixed sleeps, and the
// timing of each bus operation.

#include <cstdint>
#include <functional>

#include "busproto/BusLink.h"

namespace busproto {

// The working state of exchanges; each program's main form holds one.
struct ExchangeState {
  std::uint8_t FAnswer[8] = {};
  std::int32_t FAddress = 0;
  std::int32_t FRegister = 0;
  std::int32_t FCrc = 0;
  std::int32_t FCrcHigh = 0;
  std::int32_t FCrcLow = 0;
  std::uint8_t FBadAnswer = 0;
};

struct ExchangeTiming {
  unsigned preSendMs;
  unsigned pauseAfterBytes1To7Ms;
  unsigned pauseAfterByte8Ms;
  unsigned answerWaitMs;
  bool testAddress;           // answer byte 0 must equal the request's address
  bool clearBadAnswerFirst;   // clear FBadAnswer just before the tests
};

inline constexpr ExchangeTiming kSearchTiming{50, 15, 10, 500, true, true};
inline constexpr ExchangeTiming kPollRegister0Timing{500, 15, 15, 1500, true, false};
inline constexpr ExchangeTiming kPollRegisterTiming{500, 15, 15, 500, true, false};
inline constexpr ExchangeTiming kDiscoveryTiming{50, 10, 10, 400, true, true};
inline constexpr ExchangeTiming kAddressChangeTiming{500, 10, 10, 2000, false, true};

inline constexpr int kProbeRegister = 1;
inline constexpr int kPollRegisters[] = {0, 1, 3, 5, 7, 9, 11};

struct ExchangeHooks {
  // Step 5: forms the request; may set FAddress and FRegister, returns the data
  // byte. May throw (the exchange then ends with RTS on, as its caller decides).
  std::function<std::int32_t(ExchangeState&)> formRequest;
  // Step 10: sees the raw answer before the tests.
  std::function<void(const ExchangeState&)> rawAnswer;
  // Step 12: handles the result, before the closing SetRTS(false).
  std::function<void(const ExchangeState&)> handleResult;
};

// Runs one exchange with FAddress and FRegister as set by the caller (or by
// hooks.formRequest) and `data` as the data byte unless formRequest gives one.
void BusExchange(ExchangeState& state, BusLink& link, Sleeper& sleeper, const ExchangeTiming& timing,
                 std::int32_t data = 0, const ExchangeHooks& hooks = {});

}  // namespace busproto
