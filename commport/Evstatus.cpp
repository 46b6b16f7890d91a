/*
 * Waits on FStatusEvent, which the status thread sets after each completed wait, then in the GUI
 * thread reads the saved event mask and calls each handler whose bit is set, in the table's fixed
 * order, inside a hand-off scope.
 */
#include "commport/Evstatus.h"

#include "commport/CommPort.h"
#include "commport/HandOff.h"
#include "platform/oscalls/Sync.h"

TStatusEventThread::TStatusEventThread(TCommPort* port) : FPort(port) { Start(); }

void TStatusEventThread::Execute() {
  while (!Terminated()) {
    if (win::WaitForSingleObject(FPort->FStatusEvent, win::INFINITE) == win::WAIT_OBJECT_0) {
      Synchronize([this] { DoSignals(); });
    }
  }
}

void TStatusEventThread::DoSignals() {
  const commport::HandOffScope scope(*FPort, this);
  const win::DWORD mask = FPort->FEventMask;
  TCommPort& port = *FPort;
  const struct {
    win::DWORD bit;
    const TNotifyEvent& handler;
  } order[] = {
      {win::EV_CTS, port.OnCTSSignal},     {win::EV_RLSD, port.OnDCDSignal},
      {win::EV_DSR, port.OnDSRSignal},     {win::EV_RING, port.OnRingSignal},
      {win::EV_RXCHAR, port.OnRxDSignal},  {win::EV_RXFLAG, port.OnRxEventSignal},
      {win::EV_TXEMPTY, port.OnTxDSignal}, {win::EV_BREAK, port.OnBreakSignal},
  };
  // Each handler is copied before the call: it may reassign itself.
  for (const auto& row : order) {
    if (mask & row.bit) {
      if (const TNotifyEvent handler = row.handler) handler(&port);
    }
  }
  // The errors go last; the count is exchanged with 0 only when a handler exists, so with no
  // handler they keep accumulating for a later report.
  if (mask & win::EV_ERR) {
    if (const TErrorEvent handler = port.OnErrorSignal) {
      handler(&port, static_cast<int>(port.FLineErrors.exchange(0)));
    }
  }
}
