#pragma once
// A Sleeper for tests: each sleep is recorded and moves a virtual clock on
// instead of blocking, so a full bus search runs in milliseconds.

#include <vector>

#include "busproto/BusLink.h"
#include "testing/VirtualClock.h"

namespace busproto {

class RecordingSleeper : public Sleeper {
 public:
  void Sleep(unsigned milliseconds) override;

  const std::vector<unsigned>& Sleeps() const { return sleeps_; }
  unsigned long long TotalMs() const;  // sum of the sleeps recorded so far
  void ClearSleeps() { sleeps_.clear(); }

  VirtualClock& Clock() { return clock_; }
  const VirtualClock& Clock() const { return clock_; }

 private:
  VirtualClock clock_;
  std::vector<unsigned> sleeps_;
};

}  // namespace busproto
