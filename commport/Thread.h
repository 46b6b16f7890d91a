#pragma once
// TReadThread: moves the bytes the driver has received into the input ring
// of its port, and wakes the data notification thread. Woken by FReadEvent
// (line event EV_RXCHAR, GetBlock freeing space, the close).

#include "commport/PendingIo.h"
#include "platform/oscalls/Serial.h"
#include "platform/runtime/Thread.h"

class TCommPort;

class TReadThread : public TThread {
 public:
  explicit TReadThread(TCommPort* port);
  ~TReadThread() override;

 protected:
  void Execute() override;

 private:
  // Reads until the driver's queue is empty or the ring is full.
  void Drain();
  // Reads `count` bytes; gives up (keeping the part read) once FlushInBuffer
  // has run since the port's flush count was `flushes`, or on a stop.
  bool ReadInto(char* destination, win::DWORD count, unsigned long flushes, win::DWORD& got);
  bool FlushedSince(unsigned long flushes) const;

  TCommPort* FPort;
  win::HANDLE FComHandle;
  commport::OwnedOverlapped FOverlapped;  // its event outlives the thread
};
