/*
 * Waits on the overlapped event in kPendingSliceMs slices and asks giveUp after each timeout; once
 * it agrees, the purge ends the transfer, and a blocking GetOverlappedResult then collects it,
 * resetting the manual-reset event only on success.
 */
#include "commport/PendingIo.h"

#include "platform/oscalls/Sync.h"

namespace commport {

bool AwaitTransfer(win::HANDLE device, win::OVERLAPPED& overlapped, win::DWORD& transferred,
                   const std::function<bool()>& giveUp, win::DWORD purgeFlags) {
  for (;;) {
    const win::DWORD waited = win::WaitForSingleObject(overlapped.hEvent, kPendingSliceMs);
    if (waited != win::WAIT_TIMEOUT) break;
    if (giveUp()) {
      win::PurgeComm(device, purgeFlags);
      break;
    }
  }
  if (!win::GetOverlappedResult(device, &overlapped, &transferred, win::TRUE)) return false;
  win::ResetEvent(overlapped.hEvent);
  return true;
}

}  // namespace commport
