#pragma once
// The bus operations of the programs without their windows: the presence
// probe, the meter poll with its attempts, and the address change. Each runs
// the same exchanges with the same timing as the windows always have; what
// to show is the caller's business, through the hooks. Opening and closing
// the port around an operation is the caller's too.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

#include "busops/OutcomeTally.h"
#include "busproto/BusLink.h"
#include "busproto/Exchange.h"

namespace busops {

// b0..b12 as a poll attempt gathers them, each 0..255.
using MeterData = std::array<std::int32_t, 13>;

inline constexpr int kPollAttempts = 3;

// Thrown before an exchange once a stop was asked for; the exchange before
// it has ended with RTS off.
class Stopped : public std::runtime_error {
 public:
  Stopped() : std::runtime_error("stopped") {}
};

struct PollOutcome {
  bool answered = false;  // one attempt had all seven answers accepted
  int attempts = 0;       // attempts run, 1..3
  MeterData data{};       // the bytes of the last attempt
  // Why the meter was missed (its exchanges' most telling outcome over the
  // attempts), or nothing when it answered.
  std::optional<busproto::Outcome> missReason;
};

// Runs inside an exchange, after the tests and before its closing RTS off.
using ResultHook = std::function<void(const busproto::ExchangeState&)>;

class BusOperations {
 public:
  // Exchanges work on `state` (a window keeps its own, which it shows).
  // stopRequested is asked before every exchange; null means never.
  BusOperations(busproto::BusLink& link, busproto::Sleeper& sleeper, busproto::ExchangeState& state,
                std::function<bool()> stopRequested = {});
  // The same on a state of its own.
  BusOperations(busproto::BusLink& link, busproto::Sleeper& sleeper,
                std::function<bool()> stopRequested = {});

  // One exchange on register 1, with the search's timing unless another is
  // given (the discovery's): true if `address` answers.
  bool Probe(std::int32_t address, const busproto::ExchangeTiming& timing = busproto::kSearchTiming,
             const ResultHook& onResult = {});

  // One attempt of seven register reads; all seven run, any rejected answer
  // fails it. `data` receives every answer's data bytes, accepted or not,
  // as each arrives; afterExchange runs after each of the seven.
  bool PollAttempt(std::int32_t address, MeterData& data, const std::function<void()>& afterExchange = {});

  // Up to three attempts, stopping at the first that succeeds.
  PollOutcome Poll(std::int32_t address);

  // Asks the meter at `current` to take `next`: the address of the device
  // that answered (the answer's byte 0 is not compared), or nothing.
  std::optional<std::uint8_t> ChangeAddress(std::int32_t current, std::int32_t next);
  // The same with the request formed once RTS is on and the pre-send delay
  // has passed: formRequest sets FAddress and returns the new address (it may
  // throw, leaving RTS on, for the caller to clean up after).
  std::optional<std::uint8_t> ChangeAddress(
      const std::function<std::int32_t(busproto::ExchangeState&)>& formRequest,
      const ResultHook& onResult = {});

  busproto::ExchangeState& State() { return state_; }
  const busproto::ExchangeState& State() const { return state_; }

  // Whether the last exchange's answer was refused although it began with the
  // address asked and the function: how two meters answering at once leave
  // it, their equal heads intact and the rest garbled.
  bool LastAnswerGarbledWithHead() const;

  // Every exchange's outcome so far, per meter. An answer that comes after
  // its exchange shows when the next exchange starts, or at a call of
  // LookForLateAnswer.
  const OutcomeTally& Outcomes() const { return outcomes_; }
  void LookForLateAnswer() { outcomes_.BytesWaitingAfter(link_.BytesWaiting()); }
  // Why a meter was missed over its exchanges since its counts were `before`
  // (Outcomes().Of(address) then); nothing when all of them were read.
  std::optional<busproto::Outcome> MissReasonSince(std::uint8_t address, const OutcomeCounts& before) const {
    return MissReason(Difference(outcomes_.Of(address), before));
  }

 private:
  void CheckStop() const;
  void Exchange(const busproto::ExchangeTiming& timing, std::int32_t data,
                const busproto::ExchangeHooks& hooks);

  busproto::BusLink& link_;
  busproto::Sleeper& sleeper_;
  busproto::ExchangeState ownState_;
  busproto::ExchangeState& state_;
  std::function<bool()> stopRequested_;
  OutcomeTally outcomes_;
};

}  // namespace busops
