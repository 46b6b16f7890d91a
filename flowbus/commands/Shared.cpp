/*
 * Writes notes to the context's error stream, builds the bus operations that a stop signal ends,
 * and turns a stop into its exit code.
 */
#include "flowbus/commands/Shared.h"

#include <ostream>
#include <string>

namespace flowbus {

void Note(Context& context, Priority priority, const std::string& text) {
  context.err << NoteLine(priority, text, context.journal) << std::flush;
}

namespace commands {

busops::BusOperations Operations(Context& context) {
  // A context without a stop signal never stops the operations; with one, any nonzero value it
  // returns ends them.
  return busops::BusOperations(context.link, context.sleeper,
                               [&context] { return context.stopSignal && context.stopSignal() != 0; });
}

int Stopped(Context& context) {
  Note(context, Priority::kInfo, "stopped");
  return ExitForSignal(context.stopSignal());
}

}  // namespace commands
}  // namespace flowbus
