/*
 * Bounds how long a close waits for output. WaitWhileOutputDrains polls the queue size until it is
 * empty or has not fallen for stallMs, and DrainStallMs sizes that limit.
 */
#include "platform/oscalls/posix/OutputDrain.h"

#include <algorithm>

namespace win::posix {

bool WaitWhileOutputDrains(const std::function<DWORD()>& queued, const std::function<void(DWORD)>& pause,
                           DWORD stallMs, DWORD stepMs) {
  DWORD last = queued();
  DWORD stalled = 0;
  while (last > 0) {
    if (stalled >= stallMs) return false;
    pause(stepMs);
    const DWORD now = queued();
    // Any shrink resets the stall count; an unchanged or growing queue counts as no progress.
    stalled = now < last ? 0 : stalled + stepMs;
    last = std::min(last, now);
  }
  return true;
}

DWORD DrainStallMs(DWORD queuedBytes, DWORD bitsPerSecond) {
  constexpr DWORD kBitsPerChar = 11;  // start, 8 data, parity, stop: the longest frame
  constexpr DWORD kLargestStep = 256;
  const DWORD rate = std::max<DWORD>(bitsPerSecond, 50);
  // Example: 100 bytes at 9600 bps gives 500 + 1100000/9600 = 614 ms.
  return 500 + std::min(queuedBytes, kLargestStep) * kBitsPerChar * 1000 / rate;
}

}  // namespace win::posix
