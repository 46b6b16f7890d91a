/*
 * Thin wrappers over sd_notify, whose results are ignored.
 */
#include "flowbus/os/Service.h"

#include <systemd/sd-daemon.h>

namespace flowbus::os::service {

void Ready() { sd_notify(0, "READY=1"); }

void Status(const std::string& text) { sd_notify(0, ("STATUS=" + text).c_str()); }

void Alive() { sd_notify(0, "WATCHDOG=1"); }

void Stopping() { sd_notify(0, "STOPPING=1"); }

std::optional<std::chrono::microseconds> AliveEvery() {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
  // E.g. a watchdog of 20000000 µs gives 10 s; a disabled watchdog, or a zero time, gives none.
  return std::chrono::microseconds(usec / 2);
}

}  // namespace flowbus::os::service
