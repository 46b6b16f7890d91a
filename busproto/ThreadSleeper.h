#pragma once
// The programs' Sleeper: blocks the calling thread, as the exchange's fixed
// pauses require.

#include "busproto/BusLink.h"

namespace busproto {

class ThreadSleeper : public Sleeper {
 public:
  void Sleep(unsigned milliseconds) override;
};

}  // namespace busproto
