#include "flowbus/Schedule.h"

namespace flowbus {

WallTime NextSlot(WallTime now, std::chrono::seconds interval) {
  const auto sinceEpoch = now.time_since_epoch();
  const auto slots = sinceEpoch / interval;  // whole intervals passed
  return WallTime(std::chrono::duration_cast<WallTime::duration>(interval * (slots + 1)));
}

long SkippedSlots(WallTime previous, WallTime next, std::chrono::seconds interval) {
  return static_cast<long>((next - NextSlot(previous, interval)) / interval);
}

}  // namespace flowbus
