/*
 * Keeps two process-wide maps keyed by COM number, each guarded by a mutex. One holds the assigned
 * device paths, where nothing means withheld. The other holds test openers, each tagged with a
 * token that increases per install. ResolveComDevice checks the COMPORT_COM<n> variable first,
 * then the assignments, then the /dev/ttyS default. Overrides are looked up separately through
 * FindComOverride.
 */
#include "platform/oscalls/DeviceNames.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace win::detail {
namespace {

constexpr char kComPrefix[] = "\\\\.\\COM";

struct Override {
  DeviceOpener opener;
  std::uint64_t token;
};

struct Overrides {
  std::mutex mutex;
  std::map<int, Override> installed;
  std::uint64_t lastToken = 0;
};

// As a function-local static, it is built on first use, so callers during static initialisation
// find it ready.
Overrides& TheOverrides() {
  static Overrides overrides;
  return overrides;
}

struct Assignments {
  std::mutex mutex;
  std::map<int, std::optional<std::string>> paths;  // nothing: withheld
};

Assignments& TheAssignments() {
  static Assignments assignments;
  return assignments;
}

}  // namespace

std::optional<int> ParseComName(const char* name) {
  if (!name) return std::nullopt;
  const std::size_t prefixLength = sizeof kComPrefix - 1;
  if (std::strncmp(name, kComPrefix, prefixLength) != 0) return std::nullopt;
  const char* digits = name + prefixLength;
  const char* end = digits + std::strlen(digits);
  // from_chars alone would accept a leading 0; checking the first character rejects "COM0",
  // "COM01" and a sign.
  if (digits == end || *digits < '1' || *digits > '9') return std::nullopt;  // no sign, no leading 0
  int number = 0;
  const auto [stop, error] = std::from_chars(digits, end, number);
  // stop != end rejects trailing characters such as "COM3x", and an overflowing number reports an
  // error.
  if (error != std::errc() || stop != end || number > kHighestComNumber) return std::nullopt;
  return number;
}

ComDevice ResolveComDevice(int comNumber) {
  const std::string variable = "COMPORT_COM" + std::to_string(comNumber);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the programs read their environment, never change it
  if (const char* path = std::getenv(variable.c_str())) {
    // A variable that is set but empty withholds the port, and it wins over any assignment.
    if (*path == '\0') return {std::nullopt, ComDeviceSource::Environment};
    return {std::string(path), ComDeviceSource::Environment};
  }
  {
    Assignments& assignments = TheAssignments();
    std::lock_guard lock(assignments.mutex);
    const auto found = assignments.paths.find(comNumber);
    // A withheld entry returns its empty path with source Assigned, so it never falls through to
    // the default.
    if (found != assignments.paths.end()) return {found->second, ComDeviceSource::Assigned};
  }
  return {DefaultComDevicePath(comNumber), ComDeviceSource::Default};
}

std::optional<std::string> ComDevicePath(int comNumber) { return ResolveComDevice(comNumber).path; }

// COM1 maps to /dev/ttyS0 because COM numbers start at 1 and ttyS indices at 0.
std::string DefaultComDevicePath(int comNumber) { return "/dev/ttyS" + std::to_string(comNumber - 1); }

void AssignComDevice(int comNumber, const std::optional<std::string>& path) {
  Assignments& assignments = TheAssignments();
  std::lock_guard lock(assignments.mutex);
  // Empty paths erase the entry instead of storing it, so they mean the default, unlike
  // WithholdComDevice.
  if (path && !path->empty())
    assignments.paths[comNumber] = *path;
  else
    assignments.paths.erase(comNumber);
}

void WithholdComDevice(int comNumber) {
  Assignments& assignments = TheAssignments();
  std::lock_guard lock(assignments.mutex);
  assignments.paths[comNumber] = std::nullopt;
}

void AssignComDevices(const std::map<int, std::string>& paths) {
  Assignments& assignments = TheAssignments();
  std::lock_guard lock(assignments.mutex);
  assignments.paths.clear();
  for (const auto& [number, path] : paths)
    if (!path.empty()) assignments.paths[number] = path;
}

std::uint64_t InstallComOverride(int comNumber, DeviceOpener opener) {
  Overrides& overrides = TheOverrides();
  std::lock_guard lock(overrides.mutex);
  // Pre-incrementing gives the first install token 1, and each later install a larger one.
  const std::uint64_t token = ++overrides.lastToken;
  overrides.installed[comNumber] = Override{std::move(opener), token};
  return token;
}

void RemoveComOverride(int comNumber, std::uint64_t token) {
  Overrides& overrides = TheOverrides();
  std::lock_guard lock(overrides.mutex);
  const auto found = overrides.installed.find(comNumber);
  if (found != overrides.installed.end() && found->second.token == token) overrides.installed.erase(found);
}

DeviceOpener FindComOverride(int comNumber) {
  Overrides& overrides = TheOverrides();
  std::lock_guard lock(overrides.mutex);
  const auto found = overrides.installed.find(comNumber);
  // Returns a copy of the opener, so the caller can run it after the lock is released.
  return found == overrides.installed.end() ? nullptr : found->second.opener;
}

}  // namespace win::detail
