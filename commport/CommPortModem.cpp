// TCommPort: the modem control lines, the break and the modem inputs.

#include "commport/CommPort.h"
#include "platform/oscalls/Sync.h"

// While the port is closed only the field changes; while it is open FDTR follows the request only
// when EscapeCommFunction succeeds, so it keeps the last state the driver accepted.
void TCommPort::SetDTR(bool on) {
  if (!FOpen) {
    FDTR = on;  // driven onto the line by the next open
    return;
  }
  if (win::EscapeCommFunction(FHandle, on ? win::SETDTR : win::CLRDTR)) FDTR = on;
}

void TCommPort::SetRTS(bool on) {
  if (!FOpen) {
    FRTS = on;
    return;
  }
  if (win::EscapeCommFunction(FHandle, on ? win::SETRTS : win::CLRRTS)) FRTS = on;
}

// Returns false both while closed and when the driver refuses, so false does not tell the two
// apart.
bool TCommPort::SetBreak(bool on) {
  if (!FOpen) return false;
  return win::EscapeCommFunction(FHandle, on ? win::SETBREAK : win::CLRBREAK) != win::FALSE;
}

// The pause lasts units55ms × 55 ms, e.g. 10 gives 550 ms, and happens even on a disabled port;
// IsEnabled is asked again afterwards, so a close during the pause skips the clear.
void TCommPort::SendBreak(unsigned short units55ms) {
  if (IsEnabled()) SetBreak(true);
  win::Sleep(static_cast<win::DWORD>(units55ms) * 55);
  if (IsEnabled()) SetBreak(false);
}

// The fields become true even when the port is disabled or a call fails, since the results are not
// checked.
void TCommPort::PowerOn() {
  if (IsEnabled()) {
    win::EscapeCommFunction(FHandle, win::SETDTR);
    win::EscapeCommFunction(FHandle, win::SETRTS);
  }
  FRTS = true;
  FDTR = true;
}

void TCommPort::PowerOff() {
  if (IsEnabled()) {
    win::EscapeCommFunction(FHandle, win::CLRDTR);
    win::EscapeCommFunction(FHandle, win::CLRRTS);
  }
  FRTS = false;
  FDTR = false;
}

// Selector 1 is CTS, 2 DSR, 3 ring, 4 RLSD; any other returns false without asking the driver, as
// do a disabled port and a failed query.
bool TCommPort::GetModemState(int selector) {
  win::DWORD bit = 0;
  switch (selector) {
    case 1:
      bit = win::MS_CTS_ON;
      break;
    case 2:
      bit = win::MS_DSR_ON;
      break;
    case 3:
      bit = win::MS_RING_ON;
      break;
    case 4:
      bit = win::MS_RLSD_ON;
      break;
    default:
      return false;
  }
  win::DWORD status = 0;
  if (!IsEnabled() || !win::GetCommModemStatus(FHandle, &status)) return false;
  return (status & bit) != 0;
}
