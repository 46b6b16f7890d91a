#pragma once
// TStatusEventThread: after the status thread has reported line events,
// raises the On...Signal handlers in the GUI thread through Synchronize.

#include "platform/runtime/Thread.h"

class TCommPort;

class TStatusEventThread : public TThread {
 public:
  explicit TStatusEventThread(TCommPort* port);

 protected:
  void Execute() override;

 private:
  // Runs in the GUI thread: the handlers of the last event mask, in a fixed order.
  void DoSignals();

  TCommPort* FPort;
};
