// CPU time of an open TCommPort on a quiet line, as a share of wall time:
// what its five threads cost while a program holds the port open and
// nothing happens.
//
// usage: bench_idle_port SECONDS

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/Child.h"
#include "bench/CommPortChannel.h"
#include "bench/Pty.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  const bench::Pty pty;
  TCommPort port(nullptr);
  if (!pty.Valid() || !bench::OpenOnTerminal(port, pty.TerminalPath(), cbr1200)) {
    std::fprintf(stderr, "bench_idle_port: cannot open a port on a pty\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the open
  const double cpu0 = bench::SelfCpuSeconds(), t0 = bench::Now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = bench::SelfCpuSeconds() - cpu0, wall = bench::Now() - t0;
  port.SetOpen(false);
  bench::Report("idle_port_cpu", cpu, "s");
  bench::Report("idle_port_wall", wall, "s");
  return 0;
}
