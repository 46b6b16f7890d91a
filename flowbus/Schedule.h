#pragma once
// When `watch` polls: at once, then on the boundaries of the interval counted
// from midnight UTC (every 10 minutes means :00, :10, :20 ...), so the
// readings keep their times however long each poll takes.

#include <chrono>

#include "records/Reading.h"

namespace flowbus {

using records::WallTime;

// The first boundary after `now`.
WallTime NextSlot(WallTime now, std::chrono::seconds interval);

// Boundaries after `previous` (when a poll began) and before `next` (the
// boundary the following poll waits for): slots a long poll ran over.
long SkippedSlots(WallTime previous, WallTime next, std::chrono::seconds interval);

// The wall clock `watch` reads and waits on; tests give one in virtual time.
class WatchClock {
 public:
  virtual ~WatchClock() = default;
  virtual WallTime Now() = 0;
  // Returns at `until`, or early with false when a stop was asked for.
  virtual bool WaitUntil(WallTime until) = 0;
};

}  // namespace flowbus
