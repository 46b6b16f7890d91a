#pragma once
// What `flowbus doctor` found, step by step: the device and the system around
// it, the line, and each meter probed. Gathered by SystemFindings.cpp and
// LineTest.cpp, judged by Diagnosis.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "busops/OutcomeTally.h"
#include "flowbus/os/Access.h"

namespace flowbus::doctor {

struct DeviceFindings {
  std::string port{};           // as given: COM1, COM2 or a path
  std::string path{};           // what it leads to; empty when COMPORT_COM<n> is set but empty,
                                // or when the stored choices cannot be read
  std::string settingsError{};  // why the stored choices cannot be read
  std::string origin{};         // "environment", "stored", "default" or "path"
  bool present = false;
  bool storedByIdGone = false;  // a stored /dev/serial/by-id choice whose adapter is not plugged in
  std::string node{};           // the device node the path resolves to
  std::string label{}, usbId{}, driver{};  // what the system says about it, where it says
};

struct HolderFindings {
  std::string program{};  // empty when nobody holds it that we can see
  long long pid = 0;
};

struct ServiceFindings {
  bool brltty = false;
  bool modemManager = false;
  bool modemManagerIgnores = false;  // a udev rule or property keeps it off this adapter
};

struct SystemFindings {
  DeviceFindings device;
  os::DeviceAccess access;
  HolderFindings holder;
  std::string holderLockFile{};  // the lock file that names the holder; empty: found among open files
  ServiceFindings services;
};

enum class OpenResult { kOpened, kAccessDenied, kBusy, kMissing, kOther };

struct LineFindings {
  OpenResult open = OpenResult::kOther;
  std::string openFailure{};  // the port's own words when it did not open
  // Whether the driver took RTS on and off; nothing when it cannot be told.
  // Whether the converter follows shows only in the echo and the answers.
  std::optional<bool> rtsSetByDriver;
  // Heard in the listening while nobody was asked, before any RTS change.
  std::size_t idleBytes = 0;
  std::size_t idleNuls = 0;  // NUL bytes among them: how a UART reads a break
  int idleRequests = 0;      // request frames among them: another master's
  int idleAnswers = 0;       // answer frames among them: meters answering another master
};

struct MeterFindings {
  std::uint8_t address = 0;
  busops::OutcomeCounts counts{};
  busproto::Outcome outcome = busproto::Outcome::kSilence;  // the most telling, read when all read
  int headIntact = 0;  // failed exchanges whose answer began with this address and the function
  int breaksOnly = 0;  // exchanges that took nothing but NUL bytes: a break, not an answer
};

struct Findings {
  SystemFindings system;
  LineFindings line;
  std::vector<MeterFindings> meters;
  bool addressesGiven = false;
  int stoppedBy = 0;  // the signal that stopped the probes, or 0
};

}  // namespace flowbus::doctor
