/*
 * Runs each operation as BusExchange calls on one shared ExchangeState, each passing through
 * Exchange so its outcome is tallied under the address it went to. Probe and ChangeAddress run one
 * exchange each; Poll repeats PollAttempt, which reads every poll register in turn. A failed poll
 * takes its miss reason from how the tally grew since the poll began. CheckStop runs only between
 * exchanges, never inside one.
 */
#include "busops/BusOperations.h"

#include <algorithm>
#include <iterator>

#include "busproto/Frame.h"

namespace busops {

BusOperations::BusOperations(busproto::BusLink& link, busproto::Sleeper& sleeper,
                             busproto::ExchangeState& state, std::function<bool()> stopRequested)
    : link_(link), sleeper_(sleeper), state_(state), stopRequested_(std::move(stopRequested)) {}

// ownState_ is declared before state_, so this constructor's state_ refers to a member that is
// already built.
BusOperations::BusOperations(busproto::BusLink& link, busproto::Sleeper& sleeper,
                             std::function<bool()> stopRequested)
    : link_(link), sleeper_(sleeper), state_(ownState_), stopRequested_(std::move(stopRequested)) {}

void BusOperations::CheckStop() const {
  if (stopRequested_ && stopRequested_()) throw Stopped();
}

void BusOperations::Exchange(const busproto::ExchangeTiming& timing, std::int32_t data,
                             const busproto::ExchangeHooks& hooks) {
  const busproto::ExchangeTrace trace = busproto::BusExchange(state_, link_, sleeper_, timing, data, hooks);
  busproto::Frame answer;
  // The answer is copied out before tallying, so classification sees the bytes this exchange left
  // in the state.
  std::copy(std::begin(state_.FAnswer), std::end(state_.FAnswer), answer.begin());
  outcomes_.Count(trace, answer, timing.testAddress);
}

bool BusOperations::Probe(std::int32_t address, const busproto::ExchangeTiming& timing,
                          const ResultHook& onResult) {
  CheckStop();
  state_.FAddress = address;
  state_.FRegister = busproto::kProbeRegister;
  busproto::ExchangeHooks hooks;
  hooks.handleResult = onResult;
  Exchange(timing, 0, hooks);
  return state_.FBadAnswer == 0;
}

bool BusOperations::PollAttempt(std::int32_t address, MeterData& data,
                                const std::function<void()>& afterExchange) {
  state_.FAddress = address;
  state_.FBadAnswer = 0;  // cleared once: one rejected answer spoils the attempt
  busproto::ExchangeHooks hooks;
  hooks.rawAnswer = [&data](const busproto::ExchangeState& s) {
    const auto r = static_cast<std::size_t>(s.FRegister);
    // For register r the answer's byte 4 goes to data[r] and byte 3 to data[r+1]; register 0 fills
    // only data[0]. Example: register 5 writes b5 and b6.
    data[r] = s.FAnswer[4];
    if (r > 0) data[r + 1] = s.FAnswer[3];
  };
  for (int reg : busproto::kPollRegisters) {
    CheckStop();
    state_.FAddress = address;
    state_.FRegister = reg;
    Exchange(reg == 0 ? busproto::kPollRegister0Timing : busproto::kPollRegisterTiming, 0, hooks);
    if (afterExchange) afterExchange();
  }
  return state_.FBadAnswer == 0;
}

PollOutcome BusOperations::Poll(std::int32_t address) {
  PollOutcome outcome;
  const OutcomeCounts before = outcomes_.Of(static_cast<std::uint8_t>(address));
  // Example: the first attempt fails and the second succeeds, leaving attempts 2, answered true
  // and no miss reason.
  while (outcome.attempts < kPollAttempts && !outcome.answered) {
    ++outcome.attempts;
    outcome.answered = PollAttempt(address, outcome.data);
  }
  // `before` was taken ahead of the first attempt, so the reason weighs the exchanges of every
  // attempt run.
  if (!outcome.answered) outcome.missReason = MissReasonSince(static_cast<std::uint8_t>(address), before);
  return outcome;
}

bool BusOperations::LastAnswerGarbledWithHead() const {
  const auto last = outcomes_.Last();
  if (!last || (last->second != busproto::Outcome::kGarbage && last->second != busproto::Outcome::kBadCrc))
    return false;
  // Byte 0 is compared with the address the last request went to, and byte 1 with the protocol's
  // function code.
  return state_.FAnswer[0] == last->first && state_.FAnswer[1] == busproto::kFunction;
}

std::optional<std::uint8_t> BusOperations::ChangeAddress(std::int32_t current, std::int32_t next) {
  return ChangeAddress([current, next](busproto::ExchangeState& s) {
    s.FAddress = current;
    return next;
  });
}

std::optional<std::uint8_t> BusOperations::ChangeAddress(
    const std::function<std::int32_t(busproto::ExchangeState&)>& formRequest, const ResultHook& onResult) {
  CheckStop();
  busproto::ExchangeHooks hooks;
  hooks.formRequest = [&formRequest](busproto::ExchangeState& s) {
    const std::int32_t next = formRequest(s);
    // The register is set after formRequest runs, so every request formed this way targets the
    // address-change register.
    s.FRegister = busproto::kAddressChangeRegister;
    return next;
  };
  hooks.handleResult = onResult;
  Exchange(busproto::kAddressChangeTiming, 0, hooks);
  if (state_.FBadAnswer != 0) return std::nullopt;
  return state_.FAnswer[0];
}

}  // namespace busops
