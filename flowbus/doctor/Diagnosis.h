#pragma once
// What `flowbus doctor` makes of its findings: each check with its result and,
// where it failed, the fix; and a verdict that names the most likely cause of
// the trouble and what to do. Pure: no I/O.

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

// The causes a verdict names: "ok", "device_missing", "adapter_gone", "brltty", "no_permission",
// "port_held", "port_failed", "second_master", "noise", "echo", "swapped", "bad_crc",
// "wrong_address", "late", "short", "no_meter", "dead_line".
struct Verdict {
  std::string cause;
  std::string text;
  std::string fix;
  std::string explained;  // the README section that explains the cause, as an anchor
};

struct Diagnosis {
  std::vector<Check> checks;
  Verdict verdict;
  int exitCode = 0;  // 0 every check passed, 1 a check failed, 3 the port could not be used
};

Diagnosis Diagnose(const Findings& findings);

}  // namespace flowbus::doctor
