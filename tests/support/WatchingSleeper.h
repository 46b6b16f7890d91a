#pragma once
// A window's sleeper for tests: records every sleep in virtual time and lets
// a test look at the window at each sleep, while an operation is under way.

#include <functional>

#include "busproto/BusLink.h"
#include "testing/RecordingSleeper.h"

namespace test_support {

class WatchingSleeper : public busproto::Sleeper {
 public:
  explicit WatchingSleeper(busproto::RecordingSleeper& recorder) : recorder_(recorder) {}
  void Sleep(unsigned milliseconds) override {
    recorder_.Sleep(milliseconds);
    if (onSleep) onSleep();
  }
  std::function<void()> onSleep;

 private:
  busproto::RecordingSleeper& recorder_;
};

}  // namespace test_support
