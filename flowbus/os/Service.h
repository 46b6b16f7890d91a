#pragma once
// Telling the service manager how the watch goes: ready once the first poll
// has started, a status line after each poll, and the watchdog's keep-alive.
// Outside a service (no notification socket) each call does nothing.

#include <chrono>
#include <optional>
#include <string>

namespace flowbus::os::service {

void Ready();
void Status(const std::string& text);
void Alive();  // the watchdog's keep-alive
void Stopping();
// How often Alive must come when the unit has a watchdog: half its time-out.
std::optional<std::chrono::microseconds> AliveEvery();

}  // namespace flowbus::os::service
