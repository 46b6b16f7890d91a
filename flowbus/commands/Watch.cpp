// flowbus watch: every meter polled at each slot of the schedule, the readings
// sent to the sinks and standard output, the port and the clock watched.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "flowbus/Arguments.h"
#include "flowbus/Commands.h"
#include "flowbus/commands/Shared.h"

namespace flowbus {
namespace {

using commands::OpenPort;
using commands::Operations;
using commands::Stopped;

// A wall clock moved by more than this against the monotonic one was set.
constexpr auto kClockSetTolerance = std::chrono::seconds(1);

std::chrono::seconds Whole(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d < d.zero() ? -d : d);
}

// The watch's port: opened for each poll, with one note when it stops
// opening (again when the cause changes) and one when it opens again.
class WatchPort {
 public:
  explicit WatchPort(Context& context) : c_(context) {}

  void Refused() {
    const std::string why = c_.openFailure();
    if (why != noted_)
      Note(c_, Priority::kError, IsoUtc(c_.clock.Now()) + " " + why + " Trying again at the next poll.");
    noted_ = why;
    everFailed_ = true;
  }
  void Opened() {
    if (!noted_.empty())
      Note(c_, Priority::kInfo, IsoUtc(c_.clock.Now()) + " the port opened again; the meters are read.");
    noted_.clear();
    everOpened_ = true;
  }
  bool EverOpened() const { return everOpened_; }
  bool EverFailed() const { return everFailed_; }

 private:
  Context& c_;
  std::string noted_;  // the failure said, empty while the port opens
  bool everOpened_ = false, everFailed_ = false;
};

// The clock's synchronisation as the watch sees it, noted as it changes: a
// warning when it is not synchronised (at the start, or lost later), and
// info once it is.
class WatchedClock {
 public:
  explicit WatchedClock(Context& context) : c_(context) {}

  std::optional<bool> Look() {
    const std::optional<bool> now = c_.clock.Synchronised();
    if (now && *now != noted_) {
      if (*now)
        Note(c_, Priority::kInfo, "the system clock is synchronised now");
      else
        Note(c_, Priority::kWarning,
             "the system clock is not synchronised: readings are stamped with its time as it stands, which "
             "may be wrong until a time source sets it");
      noted_ = *now;
    }
    return now;
  }

 private:
  Context& c_;
  bool noted_ = true;  // taken as synchronised until seen otherwise
};

// Both looks of a poll together: not synchronised when either was not.
std::optional<bool> Throughout(std::optional<bool> before, std::optional<bool> after) {
  if (before == false || after == false) return false;
  if (!before || !after) return std::nullopt;
  return true;
}

// One poll of every meter. False when a stop came.
bool PollAll(Context& context, const WatchOptions& options, ReadingWriter& writer, WatchPort& watchPort,
             PollSummary& summary) {
  OpenPort port(context);
  if (!port.IsOpen()) {
    watchPort.Refused();
    return true;
  }
  watchPort.Opened();
  summary.portOpened = true;
  auto ops = Operations(context);
  try {
    for (std::uint8_t address : options.addresses) {
      const busops::PollOutcome outcome = ops.Poll(address);
      const Reading reading{context.clock.Now(), address, outcome.answered, outcome.data, outcome.missReason};
      // The records first: a standard output that blocks or has gone must not hold them up.
      for (ReadingSink* sink : options.sinks) sink->Take(reading);
      writer.Write(reading);
      if (outcome.answered) ++summary.read;
      if (options.alive) options.alive();
    }
  } catch (const busops::Stopped&) {
    return false;
  }
  return true;
}

// The slot after a poll due at `slot` that began at `wallBegan` (`began` on the
// monotonic clock), with a warning when the clock was set during the poll or
// the poll took longer than the interval.
WallTime SlotAfterPoll(Context& context, const WatchOptions& options, const Schedule& schedule, WallTime slot,
                       WallTime wallBegan, std::chrono::nanoseconds began) {
  const WallTime now = context.clock.Now();
  const auto took = context.clock.Monotonic() - began;
  const auto moved = (now - wallBegan) - std::chrono::duration_cast<WallTime::duration>(took);
  const WallTime next = schedule.Next(now);
  if (moved > kClockSetTolerance || moved < -kClockSetTolerance) {
    Note(context, Priority::kWarning,
         std::string("the clock was set ") + (moved < moved.zero() ? "back" : "forward") + " by " +
             DurationText(Whole(moved)) + " during the poll; the next poll is at " + schedule.Text(next));
  } else if (took > options.every) {
    const long skipped = schedule.SlotsBetween(slot, next);
    Note(context, Priority::kWarning,
         "the poll took longer than " + DurationText(options.every) + "; " + std::to_string(skipped) +
             (skipped == 1 ? " poll" : " polls") + " left out");
  }
  return next;
}

// Waits for `next`, recomputing it when the wall clock is set. False when a
// stop came. `next` is the slot the poll is for when it returns.
bool WaitForSlot(Context& context, const Schedule& schedule, WallTime& next) {
  for (;;) {
    const WallTime wallBefore = context.clock.Now();
    const auto monotonicBefore = context.clock.Monotonic();
    if (!context.clock.WaitUntil(next)) return false;
    const WallTime now = context.clock.Now();
    const auto expected = wallBefore + std::chrono::duration_cast<WallTime::duration>(
                                           context.clock.Monotonic() - monotonicBefore);
    const auto moved = now - expected;
    const bool set = moved > kClockSetTolerance || moved < -kClockSetTolerance;
    if (now >= next) {
      if (set && now - next > kClockSetTolerance)
        Note(context, Priority::kWarning,
             "the clock was set forward by " + DurationText(Whole(moved)) + "; polling now (the slot was " +
                 schedule.Text(next) + ")");
      return true;
    }
    const WallTime again = schedule.Next(now);
    if (set || again != next)
      Note(context, Priority::kWarning,
           std::string("the clock was set ") + (moved < moved.zero() ? "back" : "forward") + " by " +
               DurationText(Whole(moved)) + "; the next poll is at " + schedule.Text(again));
    next = again;
  }
}

}  // namespace

int RunWatch(Context& context, const WatchOptions& options) {
  auto writer = MakeReadingWriter(options.format, context.out, options.raw, context.decimalPoint);
  const Schedule schedule({options.every, options.at, options.local});
  WatchPort watchPort(context);
  WatchedClock watchedClock(context);
  bool allRead = true;
  WallTime slot = context.clock.Now();  // when this poll was due
  for (long round = 1;; ++round) {
    PollSummary summary{slot, static_cast<int>(options.addresses.size()), 0, false};
    const std::optional<bool> clockBefore = watchedClock.Look();
    const WallTime wallBegan = context.clock.Now();
    const auto began = context.clock.Monotonic();
    if (options.pollStarted) options.pollStarted();
    if (!PollAll(context, options, *writer, watchPort, summary)) return Stopped(context);
    summary.clockSynchronised = Throughout(clockBefore, watchedClock.Look());
    allRead = allRead && summary.portOpened && summary.read == summary.asked;
    if (options.afterPoll) options.afterPoll(summary);
    if (options.rounds && round >= *options.rounds) break;

    WallTime next = SlotAfterPoll(context, options, schedule, slot, wallBegan, began);
    if (!WaitForSlot(context, schedule, next)) return Stopped(context);
    slot = next;
  }
  if (!watchPort.EverOpened()) return kExitPortFailed;
  return allRead ? kExitOk : kExitSomeFailed;
}

}  // namespace flowbus
