#pragma once
// What the bus commands share: the port opened for one command, the bus
// operations a stop ends, and the end of a command that was stopped.

#include "busops/BusOperations.h"
#include "flowbus/Commands.h"

namespace flowbus::commands {

// The port opened for one operation and closed at its end however it ends,
// RTS off first.
class OpenPort {
 public:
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
  int Refused() const {
    Note(context_, Priority::kError, context_.openFailure());
    return kExitPortFailed;
  }

 private:
  Context& context_;
};

// The bus operations of one command, ended by the context's stop signal.
busops::BusOperations Operations(Context& context);

// Notes the stop and returns the exit code of the signal that asked for it.
int Stopped(Context& context);

}  // namespace flowbus::commands
