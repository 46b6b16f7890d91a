#pragma once
// A Sleeper that lets a test step in while an operation runs: it counts the
// sleeps, calls `beforeSleep` with the number of each, hands the sleep on to
// another sleeper (a recording one, or one of real time), then calls
// `afterSleep` with the same number.

#include <functional>

#include "busproto/BusLink.h"

namespace busproto {

class HookedSleeper : public Sleeper {
 public:
  explicit HookedSleeper(Sleeper& inner) : inner_(inner) {}
  void Sleep(unsigned milliseconds) override {
    ++sleeps;
    if (beforeSleep) beforeSleep(sleeps);
    inner_.Sleep(milliseconds);
    if (afterSleep) afterSleep(sleeps);
  }

  std::function<void(long sleepNumber)> beforeSleep;
  std::function<void(long sleepNumber)> afterSleep;
  long sleeps = 0;

 private:
  Sleeper& inner_;
};

}  // namespace busproto
