#pragma once
// What the system says about the port before `flowbus doctor` opens it: the
// device and what it is, this user's access, who holds it, and the services
// known to take serial adapters.

#include <string>

#include "flowbus/doctor/Findings.h"

namespace flowbus::doctor {

struct SystemRoots {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::string udevData = "/run/udev/data";
  std::vector<std::string> udevRules = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                        "/lib/udev/rules.d"};
};

// `port`: COM1, COM2 (their stored choice or COMPORT_COM<n>) or a path.
SystemFindings FindSystem(const std::string& port, const SystemRoots& roots = {});

// Whether a udev rule keeps ModemManager off a USB adapter: one that sets
// ID_MM_DEVICE_IGNORE for its vendor id and, where the rule names a product, its product id.
bool RulesKeepModemManagerOff(const std::vector<std::string>& ruleDirectories, const std::string& usbVendor,
                              const std::string& usbProduct);

}  // namespace flowbus::doctor
