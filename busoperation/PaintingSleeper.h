#pragma once
// The pace of the programs' bus operations: sleeps in the GUI thread that
// still deliver paint, timer and window events (a close included), but no
// mouse or keyboard input, so the window stays drawn and answers the window
// manager through a search of minutes while no other handler can start.

#include "busproto/BusLink.h"

class QEventLoop;

namespace busoperation {

class PaintingSleeper : public busproto::Sleeper {
 public:
  void Sleep(unsigned milliseconds) override;
  // Ends the sleep under way at once (called from an event it delivers).
  void Wake();

 private:
  QEventLoop* loop_ = nullptr;
};

}  // namespace busoperation
