#pragma once
// TStatusThread: waits for the line events of its port's event mask, keeps
// the latched modem inputs and the last event mask, and wakes the read
// thread (EV_RXCHAR), the write thread (handshake restart) and the line-event
// notification thread (every completed wait). The close ends its pending wait
// by setting the port's event mask to 0.

#include "commport/CommPort.h"
#include "commport/PendingIo.h"
#include "platform/oscalls/Serial.h"
#include "platform/runtime/Thread.h"

class TStatusThread : public TThread {
 public:
  TStatusThread(TCommPort* port, TEventStates events);
  ~TStatusThread() override;

  // The Win32 event mask of a set of line events: bit i for ordinal i.
  static win::DWORD EventMaskOf(TEventStates events);

 protected:
  void Execute() override;

 private:
  // Waits for the next line events; false when the wait failed.
  bool WaitForEvents(win::DWORD& mask);
  void HandleEvents(win::DWORD mask);
  bool LatchInputs();
  // Wakes the write thread when the handshake it waits for now lets output go.
  void RestartHeldOutput();

  TCommPort* FPort;
  win::HANDLE FComHandle;
  commport::OwnedOverlapped FOverlapped;  // its event outlives the thread
};
