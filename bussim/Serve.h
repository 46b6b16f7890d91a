#pragma once
// bussim's loop: reads what the programs send on the pty, writes the meters'
// answers when due, and ends when `stopFd` becomes readable (a signalfd for
// SIGINT and SIGTERM). Sleeps in ppoll between events; never spins.

#include <chrono>
#include <string>

#include "bussim/Pty.h"
#include "bussim/Responder.h"

namespace bussim {

// Returns an error text, or an empty one after a stop.
std::string Serve(const Pty& pty, Responder& responder, int stopFd,
                  std::chrono::steady_clock::time_point start);

}  // namespace bussim
