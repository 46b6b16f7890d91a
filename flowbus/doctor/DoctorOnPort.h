#pragma once
// `flowbus doctor` on the real port: the system's findings, the serial port
// component with the bus settings, real sleeps.

#include "flowbus/doctor/Doctor.h"

namespace flowbus::doctor {

int RunDoctorOnPort(const DoctorOptions& options);

}  // namespace flowbus::doctor
