#pragma once
// What `flowbus doctor` makes of its findings: each check with its result and,
// where it failed, the fix; and a verdict that says what was seen, names the
// causes it fits, most likely first, and what to do. The bus is judged by the
// pattern of its addresses: a fault at one address while others answer
// cleanly belongs to that address; a fault at every address to the line, the
// converter or the port. Pure: no I/O.

#include <cstdint>
#include <string>
#include <vector>

#include "flowbus/doctor/Findings.h"

namespace flowbus::doctor {

enum class Status { kOk, kWarning, kFailed, kSkipped };
std::string StatusCode(Status status);  // "ok", "warning", "failed", "skipped"

struct Check {
  std::string
      name;  // "device", "access", "holders", "services", "port", "rts", "idle line", "meter 5", "echo"
  Status status = Status::kSkipped;
  std::string result;
  std::string fix;  // empty where nothing is to be done
};

// The verdicts: "ok", "device_missing", "adapter_gone", "brltty", "settings_unreadable",
// "no_permission", "port_held", "port_failed", "port_used", "second_master", "echo",
// "swapped", "noise", "no_answer", "shared_address", "bad_crc", "garbled", "wrong_address",
// "late", "short", "intermittent", "no_meter".
struct Verdict {
  std::string cause;
  std::string text;  // what was seen, and what it means
  std::string fix;
  std::string explained;  // the README section that explains the cause, as an anchor
  // Every cause the evidence fits, most likely first (for "ok": nothing).
  // Besides the verdicts above: "other_addresses", "dead_line", "line_held",
  // "stub", "meter_settings", "switch_over".
  std::vector<std::string> causes{};
  std::vector<std::uint8_t> addresses{};  // the addresses it is about; empty: the whole line
};

struct Diagnosis {
  std::vector<Check> checks;
  Verdict verdict;
  int exitCode = 0;  // 0 every check passed, 1 a check failed, 3 the port could not be used
};

Diagnosis Diagnose(const Findings& findings);

}  // namespace flowbus::doctor
