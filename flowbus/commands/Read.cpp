// flowbus read: each meter given polled with its attempts shown, its reading written.

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "flowbus/Commands.h"
#include "flowbus/commands/Shared.h"

namespace flowbus {
namespace {

using commands::OpenPort;
using commands::Operations;
using commands::Stopped;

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

}  // namespace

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
      busops::PollOutcome outcome;  // the attempts of BusOperations::Poll, each shown
      const busops::OutcomeCounts before = ops.Outcomes().Of(address);
      while (outcome.attempts < busops::kPollAttempts && !outcome.answered) {
        progress.Before(address, i, ++outcome.attempts);
        outcome.answered = ops.PollAttempt(address, outcome.data);
        progress.After(address, outcome.attempts, outcome.answered);
      }
      progress.Done();
      if (!outcome.answered) outcome.missReason = ops.MissReasonSince(address, before);
      writer->Write(
          Reading{context.clock.Now(), address, outcome.answered, outcome.data, outcome.missReason});
      allRead = allRead && outcome.answered;
    }
  } catch (const busops::Stopped&) {
    progress.Done();
    return Stopped(context);
  }
  return allRead ? kExitOk : kExitSomeFailed;
}

}  // namespace flowbus
