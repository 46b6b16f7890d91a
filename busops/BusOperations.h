#pragma once
// The bus operations of both programs without their windows: the presence
// probe, the meter poll with its attempts, and the address change. Each runs
// the same exchanges with the same timing as the windows; what to show is the
// caller's business. Opening and closing the port around an operation is the
// caller's too.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

#include "busproto/BusLink.h"
#include "busproto/Exchange.h"

namespace busops {

using MeterData = std::array<std::uint8_t, 13>;  // b0..b12 as the meter delivers them

inline constexpr int kPollAttempts = 3;

// Thrown between two exchanges once a stop was asked for; the exchange before
// it has ended with RTS off.
class Stopped : public std::runtime_error {
 public:
  Stopped() : std::runtime_error("stopped") {}
};

struct PollOutcome {
  bool answered = false;  // one attempt had all seven answers accepted
  int attempts = 0;       // attempts run, 1..3
  MeterData data{};       // the bytes of the last attempt
};

class BusOperations {
 public:
  // stopRequested is asked before every exchange; null means never.
  BusOperations(busproto::BusLink& link, busproto::Sleeper& sleeper,
                std::function<bool()> stopRequested = {});

  // One exchange on register 1 with the search timing: true if `address` answers.
  bool Probe(std::uint8_t address);

  // One attempt of seven register reads; all seven run, any rejected answer
  // fails it. `data` receives every answer's data bytes, accepted or not.
  bool PollAttempt(std::uint8_t address, MeterData& data);

  // Up to three attempts, stopping at the first that succeeds.
  PollOutcome Poll(std::uint8_t address);

  // Asks the meter at `current` to take `next`. The address of the device that
  // answered (the answer's byte 0 is not compared), or nothing.
  std::optional<std::uint8_t> ChangeAddress(std::uint8_t current, std::uint8_t next);

  busproto::ExchangeState& State() { return state_; }

 private:
  void CheckStop() const;

  busproto::BusLink& link_;
  busproto::Sleeper& sleeper_;
  std::function<bool()> stopRequested_;
  busproto::ExchangeState state_;
};

}  // namespace busops
