/*
 * Waits on FDataEvent, which the read thread sets after storing bytes, then through Synchronize
 * calls OnDataReceived in the GUI thread with the byte count then in the input ring, inside a
 * hand-off scope.
 */
#include "commport/Evread.h"

#include "commport/CommPort.h"
#include "commport/HandOff.h"
#include "platform/oscalls/Sync.h"

TReadEventThread::TReadEventThread(TCommPort* port) : FPort(port) { Start(); }

void TReadEventThread::Execute() {
  while (!Terminated()) {
    if (win::WaitForSingleObject(FPort->FDataEvent, win::INFINITE) == win::WAIT_OBJECT_0) {
      Synchronize([this] { DoDataReceived(); });
    }
  }
}

void TReadEventThread::DoDataReceived() {
  const commport::HandOffScope scope(*FPort, this);
  if (const TDataEvent handler = FPort->OnDataReceived) {
    handler(FPort, static_cast<win::DWORD>(FPort->FInUsed));
  }
}
