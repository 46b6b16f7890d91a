#pragma once
// How long a close waits for the bytes already handed to the kernel: as long
// as the kernel's output queue keeps shrinking, so that a slow line sends all
// of it, but no longer than `stallMs` without any progress, so that output
// that flow control holds back cannot stall the close.

#include <functional>

#include "platform/oscalls/Types.h"

namespace win::posix {

// Asks `queued` for the bytes still queued and sleeps through `pause(stepMs)`
// between looks; true once the queue is empty, false when it has not shrunk
// for `stallMs`.
bool WaitWhileOutputDrains(const std::function<DWORD()>& queued, const std::function<void(DWORD)>& pause,
                           DWORD stallMs, DWORD stepMs);

// The stretch without progress after which a close gives up: the line time of
// the bytes queued (at most a USB adapter's transfer of 256 bytes, which the
// kernel may report as one step), plus half a second.
DWORD DrainStallMs(DWORD queuedBytes, DWORD bitsPerSecond);

}  // namespace win::posix
