#pragma once
// Stand-ins for the Win32 events, critical sections and Sleep.

#include <cstdint>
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

// What tests read to know that the component's threads are at rest, instead
// of waiting a fixed time.
namespace detail {
// The waits of all threads now blocked on an event that is not set. A set
// takes its waiters off at once, before they run.
int ParkedWaits();
// The milliseconds the calling thread has asked of Sleep so far.
std::uint64_t SleptByThisThread();
}  // namespace detail

}  // namespace win
