#pragma once
// When `watch` polls: at once, then on the slots of its schedule, so the
// readings keep their times however long each poll takes. Plain intervals
// count from midnight UTC (every 10 minutes means :00, :10, :20 ...). A time
// of day (`at`) or local time puts the slots on each calendar day instead:
// every whole number of days at that time, or every whole number of hours
// (a divisor of a day) from it, in UTC or in the local time zone, so a daily
// slot stays at the same local time across daylight saving changes, and
// hourly slots follow the clock's hours (an hour shown twice is polled twice,
// a skipped one not at all). Local time with other intervals (10 minutes)
// keeps the plain slots.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <variant>

#include "records/Reading.h"

namespace flowbus {

using records::WallTime;

// The first boundary after `now`.
WallTime NextSlot(WallTime now, std::chrono::seconds interval);

// Boundaries after `previous` (when a poll began) and before `next` (the
// boundary the following poll waits for): slots a long poll ran over.
long SkippedSlots(WallTime previous, WallTime next, std::chrono::seconds interval);

struct ScheduleSpec {
  std::chrono::seconds every{600};
  std::optional<std::chrono::minutes> at;  // the time of day of a slot
  bool local = false;                      // days in the local time zone, not UTC
};

// Nothing when the interval suits the time of day; else why not.
std::optional<std::string> ScheduleProblem(const ScheduleSpec& spec);

// "HH:MM", 00:00 to 23:59.
std::variant<std::chrono::minutes, std::string> ParseTimeOfDay(const std::string& text);

// The calendar fields of a time, in UTC or in the local zone.
std::tm Calendar(WallTime time, bool local);

class Schedule {
 public:
  explicit Schedule(const ScheduleSpec& spec) : spec_(spec) {}

  // The first slot after `now`.
  WallTime Next(WallTime now) const;
  // Slots after `after` and before `before`.
  long SlotsBetween(WallTime after, WallTime before) const;
  // A slot's time for people: UTC, or local with the zone's offset.
  std::string Text(WallTime slot) const;

 private:
  bool ByCalendar() const;  // slots on calendar days rather than from the epoch

  ScheduleSpec spec_;
};

// The wall clock `watch` reads and waits on; tests give one in virtual time.
class WatchClock {
 public:
  virtual ~WatchClock() = default;
  virtual WallTime Now() = 0;
  // Returns at `until`, early when the wall clock is set, or early with false
  // when a stop was asked for.
  virtual bool WaitUntil(WallTime until) = 0;
  // A clock no setting of the wall clock moves, for how long things took.
  virtual std::chrono::nanoseconds Monotonic() = 0;
  // Whether the wall clock is synchronised to a time source; nothing when
  // that cannot be told. A clock of virtual time always is.
  virtual std::optional<bool> Synchronised() { return true; }
};

}  // namespace flowbus
