/*
 * Runs the doctor on the real serial port. It reads the system's findings before the port is
 * opened, then builds LinePorts from the port's link, a real sleeper and callbacks that reach into
 * the port and the process's stop state. The port and the sleeper live in this frame, so the
 * references and captures in `ports` stay valid only for the RunDoctor call.
 */
#include "flowbus/doctor/DoctorOnPort.h"

#include <iostream>

#include "busproto/ThreadSleeper.h"
#include "flowbus/SerialPort.h"
#include "flowbus/os/System.h"

namespace flowbus::doctor {

int RunDoctorOnPort(const DoctorOptions& options) {
  const SystemFindings system = FindSystem(options.port);
  SerialPort port(options.port);
  busproto::ThreadSleeper sleeper;
  LinePorts ports{.link = port.Link(),
                  .sleeper = sleeper,
                  .comNumber = port.ComNumber(),
                  .rtsSetByDriver = [&port]() -> std::optional<bool> {
                    // RTS() is the port's own flag, changed only when the driver took the change.
                    TCommPort& p = port.Port();
                    // RTS is switched on, read back, switched off and read back again. The result
                    // is true only when the driver took both changes, and RTS is left off.
                    p.SetRTS(true);
                    const bool on = p.RTS();
                    p.SetRTS(false);
                    return on && !p.RTS();
                  },
                  .openFailure = [&port] { return port.OpenFailure(); },
                  .stopSignal = [] { return os::stop::Pending(); }};
  const int code = RunDoctor(options, system, ports, std::cout);
  // Written to stderr, because on a stop RunDoctor writes nothing to stdout.
  if (os::stop::Pending() != 0) std::cerr << "flowbus: stopped\n";
  return code;
}

}  // namespace flowbus::doctor
