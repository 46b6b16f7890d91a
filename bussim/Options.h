#pragma once
// bussim's command line.

#include <optional>
#include <string>
#include <vector>

#include "bussim/Responder.h"

namespace bussim {

struct Options {
  std::string link;     // where the pty's slave is made reachable (a symlink)
  std::string devices;  // device file; empty: the built-in demo set
  std::string log;      // frame log; empty: none
  bool fast = false;    // answer at once instead of at 1200 bit/s
  LineFaults line;      // faults of the bus itself
};

inline constexpr const char* kUsage =
    "usage: bussim --link PATH [--devices FILE] [--fast] [--log FILE]\n"
    "              [--echo] [--swapped] [--dead-line] [--noise RATE] [--second-master MS]\n"
    "\n"
    "Simulates flow meters on an RS-485 bus behind a pseudo-terminal.\n"
    "  --link PATH     make the terminal reachable at PATH (a symbolic link)\n"
    "  --devices FILE  serve the meters listed in FILE instead of the demo set\n"
    "  --fast          answer at once instead of at 1200 bit/s\n"
    "  --log FILE      write every frame heard and answered, with times, to FILE\n"
    "Faults of the bus itself:\n"
    "  --echo          the converter hands every byte sent straight back\n"
    "  --swapped       A and B crossed: no meter answers; the PC reads the idle line as a break,\n"
    "                  a NUL byte after each request\n"
    "  --dead-line     nothing reaches the meters, nothing comes back\n"
    "  --noise RATE    random bytes on the line, RATE a second on average (0.1 to 1000)\n"
    "  --second-master MS  another master's request (to address 254) every MS ms (50 to 60000)\n"
    "  --help          show this text\n"
    "\n"
    "Point a program at it with COMPORT_COM1=PATH. Stop it with Ctrl+C.\n";

struct ParsedOptions {
  std::optional<Options> options;  // empty: show `message`, exit with `exitCode`
  std::string message;
  int exitCode = 0;
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);

}  // namespace bussim
