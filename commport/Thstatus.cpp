/*
 * Runs the port's line-event loop. The constructor sets the event mask before the thread starts;
 * Execute latches the modem inputs once and then repeats an overlapped WaitCommEvent. HandleEvents
 * stores the mask, records line errors, and re-latches the inputs after modem events. It then sets
 * the read event for received characters and the status event for the GUI dispatch. The latched
 * CTS lets RestartHeldOutput wake the write thread under hardware handshake.
 */
#include "commport/Thstatus.h"

#include "platform/oscalls/Sync.h"

namespace {

// Events after which the modem inputs are read again.
constexpr win::DWORD kModemEvents = win::EV_CTS | win::EV_DSR | win::EV_RLSD | win::EV_ERR | win::EV_RING;
// A wait that does not complete at once is collected after this pause.
constexpr win::DWORD kPendingWaitPauseMs = 50;

}  // namespace

TStatusThread::TStatusThread(TCommPort* port, TEventStates events) : FPort(port), FComHandle(port->FHandle) {
  win::SetCommMask(FComHandle, EventMaskOf(events));
  Start();
}

TStatusThread::~TStatusThread() { TerminateAndWait(); }

// Ordinal i sets bit 1 << i, e.g. a set holding only ordinal 2 gives 0x4.
win::DWORD TStatusThread::EventMaskOf(TEventStates events) {
  win::DWORD mask = 0;
  for (int i = evRxChar; i <= evRing; ++i) {
    if (events.Contains(static_cast<TEventState>(i))) mask |= 1u << i;
  }
  return mask;
}

void TStatusThread::Execute() {
  if (LatchInputs()) {
    FPort->FEventMask = 0;
    RestartHeldOutput();  // bytes queued before this first latch
  }
  while (!Terminated()) {
    win::DWORD mask = 0;
    if (WaitForEvents(mask)) HandleEvents(mask);
  }
  // The close's last line-event dispatch must not repeat events already told.
  FPort->FEventMask = 0;
}

// Any wait that does not complete at once, pending or failed, costs a kPendingWaitPauseMs sleep,
// so a failing wait cannot spin; a pending one is then collected with a blocking
// GetOverlappedResult.
bool TStatusThread::WaitForEvents(win::DWORD& mask) {
  if (win::WaitCommEvent(FComHandle, &mask, &FOverlapped)) return true;
  const win::DWORD error = win::GetLastError();
  win::Sleep(kPendingWaitPauseMs);
  if (error != win::ERROR_IO_PENDING) return false;
  win::DWORD unused = 0;
  if (!win::GetOverlappedResult(FComHandle, &FOverlapped, &unused, win::TRUE)) return false;
  win::ResetEvent(FOverlapped.hEvent);
  return true;
}

void TStatusThread::HandleEvents(win::DWORD mask) {
  // Stored before the status event is set, so DoSignals reads the mask of this wait.
  FPort->FEventMask = mask;
  if (mask & win::EV_ERR) {
    win::DWORD errors = 0;
    win::COMSTAT status{};
    if (win::ClearCommError(FComHandle, &errors, &status)) FPort->NoteLineErrors(errors);
  }
  if ((mask & kModemEvents) && LatchInputs()) RestartHeldOutput();
  if (mask & win::EV_RXCHAR) win::SetEvent(FPort->FReadEvent);
  win::SetEvent(FPort->FStatusEvent);
}

void TStatusThread::RestartHeldOutput() {
  if (FPort->FControl == ccHard && FPort->FCTS && FPort->FOutUsed > 0) win::SetEvent(FPort->FWriteEvent);
}

bool TStatusThread::LatchInputs() {
  win::DWORD status = 0;
  if (!win::GetCommModemStatus(FComHandle, &status)) return false;
  FPort->FCTS = (status & win::MS_CTS_ON) != 0;
  FPort->FDSR = (status & win::MS_DSR_ON) != 0;
  FPort->FDCD = (status & win::MS_RLSD_ON) != 0;
  FPort->FRing = (status & win::MS_RING_ON) != 0;
  return true;
}
