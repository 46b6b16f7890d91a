#pragma once
// Waiting for an overlapped transfer that went pending, in a way that a stop
// request can end: the wait looks up every kPendingSliceMs whether to give up,
// and then purges the transfer (which completes it as aborted).

#include <functional>

#include "platform/oscalls/Serial.h"
#include "platform/oscalls/Sync.h"

namespace commport {

// A worker thread's overlapped record with its own manual-reset event. The
// event is closed with the record, so also when the thread's constructor
// throws (its thread refused) and its destructor never runs.
struct OwnedOverlapped : win::OVERLAPPED {
  OwnedOverlapped() : win::OVERLAPPED{} { hEvent = win::CreateEventA(win::TRUE, win::FALSE); }
  ~OwnedOverlapped() { win::CloseHandle(hEvent); }
  OwnedOverlapped(const OwnedOverlapped&) = delete;
  OwnedOverlapped& operator=(const OwnedOverlapped&) = delete;
};

inline constexpr win::DWORD kPendingSliceMs = 100;
// Pause before a failed transfer is tried again, so a failing device costs
// a few calls a second rather than a busy loop.
inline constexpr win::DWORD kRetryPauseMs = 50;

// Waits for the transfer of `overlapped` to finish; true with the byte count
// when it succeeded. `giveUp` is asked while it is still pending; once it says
// true, PurgeComm(purgeFlags) aborts the transfer.
bool AwaitTransfer(win::HANDLE device, win::OVERLAPPED& overlapped, win::DWORD& transferred,
                   const std::function<bool()>& giveUp, win::DWORD purgeFlags);

}  // namespace commport
