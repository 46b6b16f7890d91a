/*
 * Checks the Win32-style synchronization calls from the oscalls layer: that the last error is kept
 * per thread, that bad or closed handles are refused, how manual- and auto-reset events behave
 * under waits, that a waiting thread is woken from another thread, and that a critical section
 * both excludes and re-enters. Each test creates and closes its own handles, so the tests do not
 * depend on one another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/oscalls/Sync.h"

using namespace win;

TEST(LastError, IsKeptPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // 1234 is no error code the other thread could inherit, so seeing ERROR_SUCCESS there proves the
  // thread started with its own cleared slot.
  DWORD seenInOtherThread = 1234;
  std::thread other([&] {
    seenInOtherThread = GetLastError();
    SetLastError(ERROR_GEN_FAILURE);
  });
  other.join();
  EXPECT_EQ(seenInOtherThread, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Handles, BadHandlesFailWithInvalidHandle) {
  for (HANDLE bad : {HANDLE{0}, INVALID_HANDLE_VALUE, HANDLE{12345678}}) {
    // Clearing the error first makes the ERROR_INVALID_HANDLE checked below come from SetEvent,
    // not from an earlier call.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(bad));
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST(Handles, AClosedHandleStaysInvalidAndIsNotReused) {
  const HANDLE first = CreateEventA(TRUE, FALSE);
  ASSERT_TRUE(CloseHandle(first));
  EXPECT_FALSE(CloseHandle(first));
  const HANDLE second = CreateEventA(TRUE, TRUE);
  // A closed handle's value must not be handed out again, or a stale handle would silently reach
  // the new event.
  EXPECT_NE(second, first);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  CloseHandle(second);
}

namespace {

// What successive waits on the event, each of the time given, see.
std::vector<DWORD> Waits(HANDLE event, std::initializer_list<DWORD> ms) {
  std::vector<DWORD> seen;
  for (const DWORD each : ms) seen.push_back(WaitForSingleObject(event, each));
  return seen;
}

}  // namespace

TEST(Event, ManualResetStaysSignalledUntilReset) {
  const HANDLE event = CreateEventA(TRUE, FALSE);
  // A fresh unsignalled event times out both at once and after 5 ms.
  EXPECT_EQ(Waits(event, {0, 5}), (std::vector<DWORD>{WAIT_TIMEOUT, WAIT_TIMEOUT}));
  ASSERT_TRUE(SetEvent(event));
  // The INFINITE wait returns at once because a manual-reset event stays signalled through the
  // first wait.
  EXPECT_EQ(Waits(event, {0, INFINITE}), (std::vector<DWORD>{WAIT_OBJECT_0, WAIT_OBJECT_0}));
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(Waits(event, {0}), std::vector<DWORD>{WAIT_TIMEOUT});
  CloseHandle(event);
}

TEST(Event, AutoResetIsConsumedByTheWaitItWakes) {
  const HANDLE event = CreateEventA(FALSE, TRUE);
  // Created signalled; the first wait takes the signal, so the second finds none.
  EXPECT_EQ(Waits(event, {0, 0}), (std::vector<DWORD>{WAIT_OBJECT_0, WAIT_TIMEOUT}));
  SetEvent(event);
  SetEvent(event);  // signals before the next wait fold into one
  EXPECT_EQ(Waits(event, {0, 0}), (std::vector<DWORD>{WAIT_OBJECT_0, WAIT_TIMEOUT}));
  CloseHandle(event);
}

TEST(Event, InfiniteWaitWakesWhenAnotherThreadSignals) {
  const HANDLE event = CreateEventA(FALSE, FALSE);
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++woken;
  });
  // Whether this comes before or after the waiter blocks, the auto-reset event holds the signal
  // until a wait takes it, so the join always returns.
  SetEvent(event);
  waiter.join();
  EXPECT_EQ(woken.load(), 1);
  CloseHandle(event);
}

TEST(CriticalSection, ExcludesOtherThreadsAndReentersForItsOwner) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      EnterCriticalSection(&section);
      // Entering twice from the same thread must not deadlock; each enter needs its own leave
      // before another thread can get in.
      EnterCriticalSection(&section);
      ++counter;
      LeaveCriticalSection(&section);
      LeaveCriticalSection(&section);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  // Two threads times 20000 increments gives 40000 only if no increment was lost to overlap.
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&section);
}
