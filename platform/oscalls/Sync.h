#pragma once
// Stand-ins for the Win32 events, critical sections and Sleep.

#include <mutex>

#include "platform/oscalls/Types.h"

namespace win {

// Unnamed events only; security attributes are not modelled.
HANDLE CreateEventA(BOOL manualReset, BOOL initialState);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// WAIT_OBJECT_0 when signalled (an auto-reset event is reset by the wake),
// WAIT_TIMEOUT after `milliseconds`, WAIT_FAILED for a bad handle.
DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds);

// Re-entrant for its owner thread, like the section it stands in for.
struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

void Sleep(DWORD milliseconds);

}  // namespace win
