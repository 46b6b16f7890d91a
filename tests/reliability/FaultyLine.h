#pragma once
// Simulated meters in virtual time with trouble on the line: noise between
// frames and bytes that arrive while the PC's transmitter is keyed, on every
// exchange. Shared by the fault-injection and soak tests.

#include <chrono>
#include <functional>
#include <vector>

#include "testing/RecordingSleeper.h"
#include "testing/SimulatedBus.h"

namespace reliability {

// Records every sleep in virtual time; before each one it may put noise on
// the line, so that it arrives during the sleep.
class NoisySleeper : public busproto::Sleeper {
 public:
  NoisySleeper(busproto::RecordingSleeper& recorder, meter::SimulatedBus& bus)
      : recorder_(recorder), bus_(bus) {}

  void Sleep(unsigned milliseconds) override {
    if (noise) PutNoise(milliseconds);
    recorder_.Sleep(milliseconds);
    if (afterSleep) afterSleep();
  }

  bool noise = false;
  std::function<void()> afterSleep;
  long noiseBursts = 0;

 private:
  // While RTS is on the receiver is off: the bytes are lost. The wait for an
  // answer (the only sleep of 400 ms or more with RTS off) gets a burst just
  // before its end, after the answer: it stays in the input ring behind the
  // answer until the next exchange flushes it.
  void PutNoise(unsigned ms) {
    const std::vector<std::uint8_t> garbage = {0x01, 0x03, 0x01, 0xFF, 0x00};
    const auto now = recorder_.Clock().Now();
    if (bus_.RtsOnLine() && ms >= 50) {
      bus_.InjectFromDevice(garbage, now + std::chrono::milliseconds(5));
      ++noiseBursts;
    } else if (!bus_.RtsOnLine() && ms >= 400) {
      bus_.InjectFromDevice(garbage, now + std::chrono::milliseconds(ms - 100));
      ++noiseBursts;
    }
  }

  busproto::RecordingSleeper& recorder_;
  meter::SimulatedBus& bus_;
};

}  // namespace reliability
