#pragma once
// TReadEventThread: after the read thread has put bytes into the input ring,
// raises OnDataReceived in the GUI thread through Synchronize.

#include "platform/runtime/Thread.h"

class TCommPort;

class TReadEventThread : public TThread {
 public:
  explicit TReadEventThread(TCommPort* port);

 protected:
  void Execute() override;

 private:
  // Runs in the GUI thread.
  void DoDataReceived();

  TCommPort* FPort;
};
