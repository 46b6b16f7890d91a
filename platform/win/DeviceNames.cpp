/*
 * Maps Windows-style COM device names to COM numbers and COM numbers to device paths, and keeps a
 * process-wide table of openers that stand in for the normal open of a given COM number.
 * ParseComName reads the number out of a name, and ComDevicePath takes the path from
 * COMPORT_COM<n> or falls back to a serial node. The three override functions share one map behind
 * one mutex, so they may be called from any thread.
 */
#include "platform/win/DeviceNames.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace win::detail {
namespace {

constexpr char kComPrefix[] = "\\\\.\\COM";

struct Overrides {
  std::mutex mutex;
  std::map<int, DeviceOpener> openers;
};

Overrides& TheOverrides() {
  static Overrides overrides;
  return overrides;
}

}  // namespace

// Accepts only the prefix followed by decimal digits that start with 1-9 and run to the end of the
// string. A leading 0, trailing text, or a number above kHighestComNumber gives nothing.
std::optional<int> ParseComName(const char* name) {
  if (!name) return std::nullopt;
  const std::size_t prefixLength = sizeof kComPrefix - 1;
  if (std::strncmp(name, kComPrefix, prefixLength) != 0) return std::nullopt;
  const char* digits = name + prefixLength;
  const char* end = digits + std::strlen(digits);
  if (digits == end || *digits < '1' || *digits > '9') return std::nullopt;  // no sign, no leading 0
  int number = 0;
  // from_chars also reports overflow, so an over-long digit string yields nothing rather than a
  // wrapped number.
  const auto [stop, error] = std::from_chars(digits, end, number);
  if (error != std::errc() || stop != end || number > kHighestComNumber) return std::nullopt;
  return number;
}

// A set but empty COMPORT_COM<n> gives no path at all. An unset one maps COM n to /dev/ttyS(n-1),
// so COM1 becomes /dev/ttyS0.
std::optional<std::string> ComDevicePath(int comNumber) {
  const std::string variable = "COMPORT_COM" + std::to_string(comNumber);
  if (const char* path = std::getenv(variable.c_str())) {
    if (*path == '\0') return std::nullopt;
    return std::string(path);
  }
  return "/dev/ttyS" + std::to_string(comNumber - 1);
}

void InstallComOverride(int comNumber, DeviceOpener opener) {
  Overrides& overrides = TheOverrides();
  std::lock_guard lock(overrides.mutex);
  // Replaces any opener already installed for this number.
  overrides.openers[comNumber] = std::move(opener);
}

void RemoveComOverride(int comNumber) {
  Overrides& overrides = TheOverrides();
  std::lock_guard lock(overrides.mutex);
  overrides.openers.erase(comNumber);
}

DeviceOpener FindComOverride(int comNumber) {
  Overrides& overrides = TheOverrides();
  std::lock_guard lock(overrides.mutex);
  const auto found = overrides.openers.find(comNumber);
  // An empty opener (nullptr) means that no override is installed for this number.
  return found == overrides.openers.end() ? nullptr : found->second;
}

}  // namespace win::detail
