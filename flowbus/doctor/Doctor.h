#pragma once
// `flowbus doctor`: checks the port, the system around it, the line and the
// meters in turn, prints each check with its result and fix, and a verdict
// naming the most likely cause of trouble. Returns the exit code: 0 every
// check passed, 1 a check failed, 3 the port could not be used, 128 + the
// signal when a stop was asked for during the probes (then nothing is written).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "flowbus/Output.h"
#include "flowbus/doctor/Diagnosis.h"
#include "flowbus/doctor/LineTest.h"
#include "flowbus/doctor/SystemFindings.h"

namespace flowbus::doctor {

struct DoctorOptions {
  std::string port = "COM1";
  std::vector<std::uint8_t> addresses;  // empty: kLikelyAddresses
  Format format = Format::kTable;
};

// The findings judged and written to `out` as a table or one JSON object.
void WriteDiagnosis(const DoctorOptions& options, const Findings& findings, const Diagnosis& diagnosis,
                    std::ostream& out);

// The whole run with the system's findings given and the line tried over `ports`.
int RunDoctor(const DoctorOptions& options, const SystemFindings& system, LinePorts& ports,
              std::ostream& out);

}  // namespace flowbus::doctor
