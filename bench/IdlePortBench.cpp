// CPU time of an open TCommPort on a quiet line, as a share of wall time:
// what its five threads cost while a program holds the port open and
// nothing happens; then the same with output held back by the hardware
// handshake (on the fake device, whose CTS stays off), where a write thread
// that polled the CTS latch would burn a core.
//
// usage: bench_idle_port SECONDS

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/Child.h"
#include "bench/CommPortChannel.h"
#include "bench/Pty.h"
#include "testing/FakeSerial.h"

namespace {

// Reports `name`_cpu and `name`_wall over `seconds` of doing nothing.
void MeasureIdle(const char* name, double seconds) {
  const double cpu0 = bench::SelfCpuSeconds(), t0 = bench::Now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = bench::SelfCpuSeconds() - cpu0, wall = bench::Now() - t0;
  bench::Report(std::string(name) + "_cpu", cpu, "s");
  bench::Report(std::string(name) + "_wall", wall, "s");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  const bench::Pty pty;
  TCommPort port(nullptr);
  if (!pty.Valid() || !bench::OpenOnTerminal(port, pty.TerminalPath(), cbr1200)) {
    std::fprintf(stderr, "bench_idle_port: cannot open a port on a pty\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the open
  MeasureIdle("idle_port", seconds);
  port.SetOpen(false);

  const auto device = win::fake::FakeSerialDevice::Install(9);
  TCommPort held(nullptr);
  held.SetComNumber(9);
  held.SetComControl(ccHard);
  held.SetOpen(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  held.PutString("held");
  MeasureIdle("held_output", seconds);
  held.SetOpen(false);
  return 0;
}
