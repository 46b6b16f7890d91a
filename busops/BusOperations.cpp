#include "busops/BusOperations.h"

#include "busproto/Frame.h"

namespace busops {

BusOperations::BusOperations(busproto::BusLink& link, busproto::Sleeper& sleeper,
                             std::function<bool()> stopRequested)
    : link_(link), sleeper_(sleeper), stopRequested_(std::move(stopRequested)) {}

void BusOperations::CheckStop() const {
  if (stopRequested_ && stopRequested_()) throw Stopped();
}

bool BusOperations::Probe(std::uint8_t address) {
  CheckStop();
  state_.FAddress = address;
  state_.FRegister = busproto::kProbeRegister;
  busproto::BusExchange(state_, link_, sleeper_, busproto::kSearchTiming);
  return state_.FBadAnswer == 0;
}

bool BusOperations::PollAttempt(std::uint8_t address, MeterData& data) {
  state_.FBadAnswer = 0;
  busproto::ExchangeHooks hooks;
  hooks.rawAnswer = [&data](const busproto::ExchangeState& s) {
    const std::int32_t r = s.FRegister;
    data[static_cast<std::size_t>(r)] = s.FAnswer[4];
    if (r > 0) data[static_cast<std::size_t>(r) + 1] = s.FAnswer[3];
  };
  for (int reg : busproto::kPollRegisters) {
    CheckStop();
    state_.FAddress = address;
    state_.FRegister = reg;
    busproto::BusExchange(state_, link_, sleeper_,
                          reg == 0 ? busproto::kPollRegister0Timing : busproto::kPollRegisterTiming, 0,
                          hooks);
  }
  return state_.FBadAnswer == 0;
}

PollOutcome BusOperations::Poll(std::uint8_t address) {
  PollOutcome outcome;
  while (outcome.attempts < kPollAttempts && !outcome.answered) {
    ++outcome.attempts;
    outcome.answered = PollAttempt(address, outcome.data);
  }
  return outcome;
}

std::optional<std::uint8_t> BusOperations::ChangeAddress(std::uint8_t current, std::uint8_t next) {
  CheckStop();
  state_.FAddress = current;
  state_.FRegister = busproto::kAddressChangeRegister;
  busproto::BusExchange(state_, link_, sleeper_, busproto::kAddressChangeTiming, next);
  if (state_.FBadAnswer != 0) return std::nullopt;
  return state_.FAnswer[0];
}

}  // namespace busops
