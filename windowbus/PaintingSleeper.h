#pragma once
// The pace of the programs' bus operations: sleeps in the GUI thread that
// still deliver paint, timer and window events, a close request from the
// window manager included, but drop every mouse, keyboard and input-method
// event, so the window stays drawn and answers the window manager through a
// search of minutes while no other handler can start. (Qt's own ExcludeUserInputEvents
// would hold back the window manager's close request as well.)

#include "busproto/BusLink.h"

class QEventLoop;

namespace windowbus {

class PaintingSleeper : public busproto::Sleeper {
 public:
  void Sleep(unsigned milliseconds) override;
  // Ends the sleep under way at once (called from an event it delivers).
  void Wake();

 private:
  QEventLoop* loop_ = nullptr;
};

}  // namespace windowbus
