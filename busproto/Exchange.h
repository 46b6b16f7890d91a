#pragma once
// One request/response exchange on the bus, paced by fixed sleeps, and the
// timing of each bus operation.
//
// An exchange, in order:
//  1. flush the receive buffer and clear FAnswer;
//  2. RTS on (the converter drives the bus), sleep preSendMs;
//  3. form the request: hooks.formRequest may choose address, register and
//     data byte; then the request's checksum goes to FCrc, FCrcHigh, FCrcLow;
//     bytes that came in since the flush (a late answer to the request
//     before) are flushed too: nothing received before the request is its
//     answer;
//  4. send the eight request bytes one PutChar at a time, each followed by
//     its pause (pauseAfterBytes1To7Ms, the last pauseAfterByte8Ms);
//  5. RTS off at once (nothing waits for the output to drain) and sleep
//     answerWaitMs while the meter answers;
//  6. take up to eight answer bytes (missing ones stay 0x00) and show them to
//     hooks.rawAnswer;
//  7. test the answer: any failed test sets FBadAnswer (cleared first only
//     where the timing says so), and FCrc becomes the answer's checksum;
//  8. hooks.handleResult, then RTS off once more.
// An exception from a hook ends the exchange where it is thrown and leaves
// RTS as it was; the caller decides what follows.

#include <cstdint>
#include <functional>

#include "busproto/BusLink.h"
#include "busproto/Frame.h"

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
  bool testAddress;          // answer byte 0 must equal the request's address
  bool clearBadAnswerFirst;  // clear FBadAnswer just before the tests
};

inline constexpr ExchangeTiming kSearchTiming{50, 15, 10, 500, true, true};
inline constexpr ExchangeTiming kPollRegister0Timing{500, 15, 15, 1500, true, false};
inline constexpr ExchangeTiming kPollRegisterTiming{500, 15, 15, 500, true, false};
inline constexpr ExchangeTiming kDiscoveryTiming{50, 10, 10, 400, true, true};
inline constexpr ExchangeTiming kAddressChangeTiming{500, 10, 10, 2000, false, true};

inline constexpr int kProbeRegister = 1;
inline constexpr int kPollRegisters[] = {0, 1, 3, 5, 7, 9, 11};

struct ExchangeHooks {
  // Forms the request once RTS is on and the pre-send sleep is over; may set
  // FAddress and FRegister, returns the data byte. May throw (the exchange
  // then ends with RTS on, as its caller decides).
  std::function<std::int32_t(ExchangeState&)> formRequest;
  // Sees the raw answer before the tests.
  std::function<void(const ExchangeState&)> rawAnswer;
  // Handles the result, before the closing SetRTS(false).
  std::function<void(const ExchangeState&)> handleResult;
};

// What an exchange saw beyond the answer's bytes, for telling its outcome
// apart (see Outcome.h); it changes nothing the exchange does.
struct ExchangeTrace {
  Frame request{};                         // as sent
  std::size_t received = 0;                // answer bytes taken, 0..8
  unsigned long waitingAtStart = 0;        // bytes the opening flush dropped: the previous answer's rest
  unsigned long arrivedBeforeRequest = 0;  // bytes that came in after it, before the request went out
};

// Runs one exchange with FAddress and FRegister as set by the caller (or by
// hooks.formRequest) and `data` as the data byte unless formRequest gives one.
ExchangeTrace BusExchange(ExchangeState& state, BusLink& link, Sleeper& sleeper, const ExchangeTiming& timing,
                          std::int32_t data = 0, const ExchangeHooks& hooks = {});

}  // namespace busproto
