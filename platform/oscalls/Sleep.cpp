/*
 * Sleeps or yields the calling thread and keeps a per-thread total of the milliseconds asked,
 * which detail::SleptByThisThread reports.
 */
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/oscalls/Sync.h"

namespace win {
namespace {
thread_local std::uint64_t sleptByThisThread = 0;
}

void Sleep(DWORD milliseconds) {
  sleptByThisThread += milliseconds;
  // Zero only gives up the time slice.
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace detail {
std::uint64_t SleptByThisThread() { return sleptByThisThread; }
}  // namespace detail

}  // namespace win
