// flowbus set-address: a free new address checked, the change asked for and
// confirmed by a probe at the new address.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "flowbus/Commands.h"
#include "flowbus/commands/Shared.h"

namespace flowbus {
namespace {

using commands::OpenPort;
using commands::Operations;
using commands::Stopped;

// JSON and CSV always write a result, confirmed or not; the table form writes only a success, and
// a failure is told by RunSetAddress's note.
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
  // With --yes, or when standard input is no terminal, nothing is asked. A missing line or any
  // other answer counts as no.
  if (o.yes || !context.inIsTerminal) return true;
  context.err << "Give the meter at " << int{o.current} << " the address " << int{o.next} << "? [y/N] "
              << std::flush;
  const auto answer = context.readLine ? context.readLine() : std::nullopt;
  return answer && (*answer == "y" || *answer == "Y" || *answer == "yes");
}

}  // namespace

int RunSetAddress(Context& context, const SetAddressOptions& options) {
  // Equal addresses are refused before the port is opened.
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
    // The new address is probed first; a meter answering there stops the change before anything is
    // sent.
    if (ops.Probe(options.next)) {
      Note(context, Priority::kError,
           "address " + std::to_string(options.next) +
               " is taken: a meter answers there; two meters on one address could not be told apart");
      return kExitSomeFailed;
    }
    if (!Confirmed(context, options)) {
      // A prompt ended by a stop signal exits as stopped rather than as "not changed".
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
  // A stop that came during the change still exits as stopped, but only after the result has been
  // written.
  if (context.stopSignal && context.stopSignal() != 0) return Stopped(context);
  return confirmed ? kExitOk : kExitSomeFailed;
}

}  // namespace flowbus
