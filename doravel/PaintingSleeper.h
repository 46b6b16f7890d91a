#pragma once
// The pace of the program's bus operations: sleeps in the GUI thread that
// still deliver paint and window events, but no mouse or keyboard input, so
// the window stays drawn through a 136-second discovery while no other
// handler can start before the operation ends.

#include "busproto/BusLink.h"

namespace doravel {

class PaintingSleeper : public busproto::Sleeper {
 public:
  void Sleep(unsigned milliseconds) override;
};

}  // namespace doravel
