/*
 * Runs the bus commands search, read, set-address and watch over a Context that supplies the link,
 * sleeper, clock and streams, and returns each command's exit code. Each command opens the port
 * through OpenPort, which closes it when the scope ends. It also builds a BusOperations whose stop
 * check reads the context's stop signal, and the commands catch the busops::Stopped that comes out
 * of it. Progress goes to standard error, as a rewritten line on a terminal or as plain lines
 * elsewhere, while results go to standard output through a writer chosen by the format. Watch
 * repeats polls: PollAll reads every meter into the sinks and the writer, then WaitForSlot waits
 * for the schedule's next slot and recomputes it when the wall clock is set.
 */
#include "flowbus/Commands.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "busops/BusOperations.h"
#include "busproto/Exchange.h"
#include "flowbus/Arguments.h"

namespace flowbus {
namespace {

using std::chrono::milliseconds;

// Used only to estimate the time left: with 10 addresses still to probe, 10 × 665 ms = 6650 ms,
// which the cast to seconds shows as 6 s.
constexpr milliseconds kProbeTime{665};  // the search timing's sum of waits

// The port opened for one operation and closed at its end however it ends,
// RTS off first.
class OpenPort {
 public:
  // The constructor reports no failure itself, so callers must check IsOpen before any bus
  // traffic. The destructor runs on every return path, including the Stopped catches, because the
  // object is a local declared above the try.
  explicit OpenPort(Context& context) : context_(context) {
    context_.link.SetComNumber(context_.comNumber);
    context_.link.SetOpen(true);
  }
  ~OpenPort() {
    context_.link.SetRTS(false);
    context_.link.SetOpen(false);
  }
  OpenPort(const OpenPort&) = delete;
  OpenPort& operator=(const OpenPort&) = delete;

  bool IsOpen() const { return context_.link.Open(); }
  // Writes the open failure as an error note and returns kExitPortFailed (3), which callers return
  // as their exit code.
  int Refused() const {
    Note(context_, Priority::kError, context_.openFailure());
    return kExitPortFailed;
  }

 private:
  Context& context_;
};

// The stop check is true only when a stop signal function is set and returns nonzero. The lambda
// holds the context by reference, so the operations must not outlive it.
busops::BusOperations Operations(Context& context) {
  return busops::BusOperations(context.link, context.sleeper,
                               [&context] { return context.stopSignal && context.stopSignal() != 0; });
}

// Exit code 128 plus the signal, e.g. 130 after SIGINT.
int Stopped(Context& context) {
  Note(context, Priority::kInfo, "stopped");
  return ExitForSignal(context.stopSignal());
}

// Progress of a search on standard error: a bar on a terminal, else a line
// per address.
class SearchProgress {
 public:
  SearchProgress(Context& context, int first, int last) : c_(context), first_(first), last_(last) {}

  void Before(int address, int found) {
    if (c_.quiet || !c_.errIsTerminal) return;
    constexpr int kWidth = 30;
    // Example: first 0, last 255, address 128 gives 128 × 30 / 256 = 15 hashes and 15 dots.
    // Because address never exceeds last, done stays within 0..30. Left(address) still counts the
    // current address, since it has not been probed yet.
    const int done = (address - first_) * kWidth / (last_ - first_ + 1);
    c_.err << "\r[" << std::string(static_cast<std::size_t>(done), '#')
           << std::string(static_cast<std::size_t>(kWidth - done), '.') << "] address " << address
           << "  found " << found << "  " << Left(address) << " left \x1b[K" << std::flush;
  }
  void After(int address, bool answered, int found) {
    if (c_.quiet) return;
    if (c_.errIsTerminal) {
      // RunSearch calls After before writing the found address, so the bar is cleared first and
      // the address lands on a clean line. An unanswered address leaves the bar for the next
      // Before to overwrite.
      if (answered) c_.err << "\r\x1b[K" << std::flush;  // the address goes to a line of its own
      return;
    }
    // Left(address + 1), because this address has now been probed.
    c_.err << "address " << address << (answered ? ": answers" : ": no answer") << "; found " << found << ", "
           << Left(address + 1) << " left\n";
  }
  void Done() {
    if (!c_.quiet && c_.errIsTerminal) c_.err << "\r\x1b[K" << std::flush;
  }

 private:
  std::string Left(int nextAddress) const {
    // Example: last 255 and nextAddress 250 give 6 × 665 ms = 3990 ms, shown as 3 s because
    // duration_cast truncates.
    const auto left = kProbeTime * (last_ + 1 - nextAddress);
    return DurationText(std::chrono::duration_cast<std::chrono::seconds>(left));
  }

  Context& c_;
  int first_, last_;
};

// Progress of a read on standard error: on a terminal the meter and the
// attempt under way on one line, else a line per attempt that went unanswered
// and one per meter.
class ReadProgress {
 public:
  ReadProgress(Context& context, std::size_t meters) : c_(context), meters_(meters) {}

  void Before(std::uint8_t address, std::size_t index, int attempt) {
    if (c_.quiet || !c_.errIsTerminal) return;
    c_.err << "\rmeter " << int{address} << " (" << index + 1 << " of " << meters_ << "): attempt " << attempt
           << " of " << busops::kPollAttempts << " \x1b[K" << std::flush;
  }
  void After(std::uint8_t address, int attempt, bool answered) {
    // On a terminal, After writes nothing: the next Before overwrites the attempt line, and Done
    // clears it.
    if (c_.quiet || c_.errIsTerminal) return;
    if (answered)
      c_.err << "meter " << int{address} << ": answered at attempt " << attempt << '\n';
    else
      c_.err << "meter " << int{address} << ": attempt " << attempt << " of " << busops::kPollAttempts
             << " unanswered\n";
    c_.err << std::flush;
  }
  void Done() {
    if (!c_.quiet && c_.errIsTerminal) c_.err << "\r\x1b[K" << std::flush;
  }

 private:
  Context& c_;
  std::size_t meters_;
};

// JSON and CSV always write a record, even when the change is unconfirmed. The table writes only
// on confirmation, and RunSetAddress reports a failure through a note instead.
void WriteChangeResult(Context& context, Format format, const SetAddressOptions& o, bool confirmed) {
  if (format == Format::kJson) {
    context.out
        << nlohmann::ordered_json{{"current", o.current}, {"new", o.next}, {"confirmed", confirmed}}.dump()
        << '\n';
  } else if (format == Format::kCsv) {
    context.out << "current,new,confirmed\n"
                << int{o.current} << ',' << int{o.next} << ',' << (confirmed ? "true" : "false") << '\n';
  } else if (confirmed) {
    context.out << "The meter at " << int{o.current} << " now answers at " << int{o.next} << ".\n";
  }
}

bool Confirmed(Context& context, const SetAddressOptions& o) {
  // A given --yes, or standard input that is not a terminal, proceeds without asking. Any other
  // answer, or no line at all (including when readLine is unset), counts as a refusal.
  if (o.yes || !context.inIsTerminal) return true;
  context.err << "Give the meter at " << int{o.current} << " the address " << int{o.next} << "? [y/N] "
              << std::flush;
  const auto answer = context.readLine ? context.readLine() : std::nullopt;
  return answer && (*answer == "y" || *answer == "Y" || *answer == "yes");
}

}  // namespace

int RunSearch(Context& context, const SearchOptions& options) {
  OpenPort port(context);
  if (!port.IsOpen()) return port.Refused();
  auto ops = Operations(context);
  auto writer = MakeAddressWriter(options.format, context.out);
  SearchProgress progress(context, options.first, options.last);
  int found = 0;
  try {
    // address is an int so that stepping past a last of 255 ends the loop. When first is greater
    // than last, nothing is probed, found stays 0 and the exit is kExitSomeFailed.
    for (int address = options.first; address <= options.last; ++address) {
      progress.Before(address, found);
      const bool answered = ops.Probe(address);
      if (answered) ++found;
      progress.After(address, answered, found);
      if (answered) writer->Write(static_cast<std::uint8_t>(address));
    }
  } catch (const busops::Stopped&) {
    progress.Done();
    return Stopped(context);
  }
  progress.Done();
  if (!context.quiet) context.err << "found " << found << (found == 1 ? " meter\n" : " meters\n");
  return found > 0 ? kExitOk : kExitSomeFailed;
}

int RunRead(Context& context, const ReadOptions& options) {
  OpenPort port(context);
  if (!port.IsOpen()) return port.Refused();
  auto ops = Operations(context);
  auto writer = MakeReadingWriter(options.format, context.out, options.raw, context.decimalPoint);
  ReadProgress progress(context, options.addresses.size());
  bool allRead = true;
  try {
    for (std::size_t i = 0; i < options.addresses.size(); ++i) {
      const std::uint8_t address = options.addresses[i];
      // This repeats Poll's attempts one at a time so each can be shown. It stops at the first
      // answer or after kPollAttempts.
      busops::PollOutcome outcome;  // the attempts of BusOperations::Poll, each shown
      // A snapshot of this meter's outcome counts, so that MissReasonSince looks only at this
      // read's attempts.
      const busops::OutcomeCounts before = ops.Outcomes().Of(address);
      while (outcome.attempts < busops::kPollAttempts && !outcome.answered) {
        progress.Before(address, i, ++outcome.attempts);
        outcome.answered = ops.PollAttempt(address, outcome.data);
        progress.After(address, outcome.attempts, outcome.answered);
      }
      // Clears the terminal's attempt line before the writer prints this meter's reading.
      progress.Done();
      if (!outcome.answered) outcome.missReason = ops.MissReasonSince(address, before);
      writer->Write(
          Reading{context.clock.Now(), address, outcome.answered, outcome.data, outcome.missReason});
      // A meter that does not answer makes the exit code 1, but the remaining meters are still
      // read.
      allRead = allRead && outcome.answered;
    }
  } catch (const busops::Stopped&) {
    progress.Done();
    return Stopped(context);
  }
  return allRead ? kExitOk : kExitSomeFailed;
}

int RunSetAddress(Context& context, const SetAddressOptions& options) {
  // Rejected before the port is opened, so nothing is sent.
  if (options.current == options.next) {
    Note(context, Priority::kError,
         "the meter is already at " + std::to_string(options.next) + "; nothing to change");
    return kExitUsage;
  }
  OpenPort port(context);
  if (!port.IsOpen()) return port.Refused();
  auto ops = Operations(context);
  std::optional<std::uint8_t> answeredFrom;
  try {
    // A meter already answering at the new address blocks the change, because the two could no
    // longer be told apart.
    if (ops.Probe(options.next)) {
      Note(context, Priority::kError,
           "address " + std::to_string(options.next) +
               " is taken: a meter answers there; two meters on one address could not be told apart");
      return kExitSomeFailed;
    }
    if (!Confirmed(context, options)) {
      // The prompt can end without a line because a stop came. That case leaves with the signal's
      // exit code rather than as a refusal.
      if (context.stopSignal && context.stopSignal() != 0) return Stopped(context);
      Note(context, Priority::kInfo, "not changed");
      return kExitSomeFailed;
    }
    answeredFrom = ops.ChangeAddress(options.current, options.next);
  } catch (const busops::Stopped&) {
    return Stopped(context);  // before the change went out
  }
  // The change went out: confirm it with one probe even when a stop came
  // meanwhile, so the user knows where the meter answers now.
  busops::BusOperations unstoppable(context.link, context.sleeper);
  const bool confirmed = unstoppable.Probe(options.next);
  WriteChangeResult(context, options.format, options, confirmed);
  if (!confirmed)
    Note(context, Priority::kError,
         "the change was not confirmed: nothing answers at " + std::to_string(options.next) +
             (answeredFrom ? " although the request was answered" : "; the request had no valid answer"));
  // A stop that came during the confirming probe still takes the signal's exit code, after the
  // result has been written.
  if (context.stopSignal && context.stopSignal() != 0) return Stopped(context);
  return confirmed ? kExitOk : kExitSomeFailed;
}

namespace {

// A wall clock moved by more than this against the monotonic one was set.
constexpr auto kClockSetTolerance = std::chrono::seconds(1);

// Absolute value, truncated: −90.7 s becomes 90 s.
std::chrono::seconds Whole(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d < d.zero() ? -d : d);
}

// The watch's port: opened for each poll, with one note when it stops
// opening (again when the cause changes) and one when it opens again.
class WatchPort {
 public:
  explicit WatchPort(Context& context) : c_(context) {}

  // Identical failures on later polls say nothing. A note is written only when the failure text
  // differs from the one last noted.
  void Refused() {
    const std::string why = c_.openFailure();
    if (why != noted_)
      Note(c_, Priority::kError, IsoUtc(c_.clock.Now()) + " " + why + " Trying again at the next poll.");
    noted_ = why;
    everFailed_ = true;
  }
  // The "opened again" note is written only after a failure was noted.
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

  // When synchronisation cannot be told, nothing is returned and noted_ is left as it was. Since
  // noted_ starts true, a synchronised start is silent and an unsynchronised start warns once.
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
  // Examples: (true, nothing) gives nothing; (nothing, false) gives false.
  if (before == false || after == false) return false;
  if (!before || !after) return std::nullopt;
  return true;
}

// One poll of every meter. False when a stop came.
bool PollAll(Context& context, const WatchOptions& options, ReadingWriter& writer, WatchPort& watchPort,
             PollSummary& summary) {
  OpenPort port(context);
  // A refused port still counts as a finished poll: summary.portOpened stays false and the watch
  // goes on.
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
    // Readings taken before the stop have already reached the sinks and the writer.
    return false;
  }
  return true;
}

// Waits for `next`, recomputing it when the wall clock is set. False when a
// stop came. `next` is the slot the poll is for when it returns.
bool WaitForSlot(Context& context, const Schedule& schedule, WallTime& next) {
  for (;;) {
    const WallTime wallBefore = context.clock.Now();
    const auto monotonicBefore = context.clock.Monotonic();
    if (!context.clock.WaitUntil(next)) return false;
    const WallTime now = context.clock.Now();
    // Where the wall clock should be if it was not set: its earlier reading plus the monotonic
    // time elapsed. Example: the wait began at 12:00:00, 300 s passed monotonically, and the wall
    // clock reads 12:10:00, so moved is +300 s and the clock counts as set forward.
    const auto expected = wallBefore + std::chrono::duration_cast<WallTime::duration>(
                                           context.clock.Monotonic() - monotonicBefore);
    const auto moved = now - expected;
    const bool set = moved > kClockSetTolerance || moved < -kClockSetTolerance;
    // The slot is reached. The warning is given only when the clock was set and jumped more than
    // the tolerance past the slot.
    if (now >= next) {
      if (set && now - next > kClockSetTolerance)
        Note(context, Priority::kWarning,
             "the clock was set forward by " + DurationText(Whole(moved)) + "; polling now (the slot was " +
                 schedule.Text(next) + ")");
      return true;
    }
    // Woke before the slot, e.g. after the clock was set back. The slot is recomputed from now and
    // waited for again.
    const WallTime again = schedule.Next(now);
    if (set || again != next)
      Note(context, Priority::kWarning,
           std::string("the clock was set ") + (moved < moved.zero() ? "back" : "forward") + " by " +
               DurationText(Whole(moved)) + "; the next poll is at " + schedule.Text(again));
    next = again;
  }
}

}  // namespace

void Note(Context& context, Priority priority, const std::string& text) {
  // Flushed so that each note appears at once among the progress output.
  context.err << NoteLine(priority, text, context.journal) << std::flush;
}

int RunWatch(Context& context, const WatchOptions& options) {
  auto writer = MakeReadingWriter(options.format, context.out, options.raw, context.decimalPoint);
  const Schedule schedule({options.every, options.at, options.local});
  WatchPort watchPort(context);
  WatchedClock watchedClock(context);
  bool allRead = true;
  // The first slot is the start time, so the first poll runs immediately.
  WallTime slot = context.clock.Now();  // when this poll was due
  for (long round = 1;; ++round) {
    PollSummary summary{slot, static_cast<int>(options.addresses.size()), 0, false};
    const std::optional<bool> clockBefore = watchedClock.Look();
    const WallTime wallBegan = context.clock.Now();
    const auto began = context.clock.Monotonic();
    if (options.pollStarted) options.pollStarted();
    // A stop in the middle of a poll returns at once, without calling afterPoll for that poll.
    if (!PollAll(context, options, *writer, watchPort, summary)) return Stopped(context);
    summary.clockSynchronised = Throughout(clockBefore, watchedClock.Look());
    // False once any poll found the port refused or had any meter unanswered.
    allRead = allRead && summary.portOpened && summary.read == summary.asked;
    if (options.afterPoll) options.afterPoll(summary);
    // After the last of the given rounds there is no wait.
    if (options.rounds && round >= *options.rounds) break;

    const WallTime now = context.clock.Now();
    const auto took = context.clock.Monotonic() - began;
    // Wall time elapsed minus monotonic time elapsed. For a poll of 5 s during which the clock was
    // set forward 60 s, moved is +60 s.
    const auto moved = (now - wallBegan) - std::chrono::duration_cast<WallTime::duration>(took);
    WallTime next = schedule.Next(now);
    if (moved > kClockSetTolerance || moved < -kClockSetTolerance) {
      Note(context, Priority::kWarning,
           std::string("the clock was set ") + (moved < moved.zero() ? "back" : "forward") + " by " +
               DurationText(Whole(moved)) + " during the poll; the next poll is at " + schedule.Text(next));
    } else if (took > options.every) {
      // Counted from the slot this poll was for to the next one. This is only when the clock was
      // not set, since that case's note comes first.
      const long skipped = schedule.SlotsBetween(slot, next);
      Note(context, Priority::kWarning,
           "the poll took longer than " + DurationText(options.every) + "; " + std::to_string(skipped) +
               (skipped == 1 ? " poll" : " polls") + " left out");
    }
    if (!WaitForSlot(context, schedule, next)) return Stopped(context);
    // The slot comes from the wait, which may have recomputed it after the clock was set.
    slot = next;
  }
  // Reached only when rounds is given. Exit 3 only when no poll ever opened the port.
  if (!watchPort.EverOpened()) return kExitPortFailed;
  return allRead ? kExitOk : kExitSomeFailed;
}

}  // namespace flowbus
