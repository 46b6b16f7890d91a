#include "flowbus/doctor/DoctorOnPort.h"

#include <iostream>

#include "busproto/ThreadSleeper.h"
#include "flowbus/SerialPort.h"

namespace flowbus::doctor {

int RunDoctorOnPort(const DoctorOptions& options) {
  const SystemFindings system = FindSystem(options.port);
  SerialPort port(options.port);
  busproto::ThreadSleeper sleeper;
  LinePorts ports{.link = port.Link(),
                  .sleeper = sleeper,
                  .comNumber = port.ComNumber(),
                  .rtsSwitches = [&port]() -> std::optional<bool> {
                    TCommPort& p = port.Port();
                    p.SetRTS(true);
                    const bool on = p.RTS();
                    p.SetRTS(false);
                    return on && !p.RTS();
                  },
                  .openFailure = [&port] { return port.OpenFailure(); }};
  return RunDoctor(options, system, ports, std::cout);
}

}  // namespace flowbus::doctor
