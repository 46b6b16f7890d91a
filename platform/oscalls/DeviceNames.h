#pragma once
// Which device stands for "\\.\COM<n>", and the devices that tests install in
// place of a real one.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/oscalls/SerialDevice.h"

namespace win::detail {

inline constexpr int kHighestComNumber = 256;

// The port number of a device name "\\.\COM<n>" with n in 1..kHighestComNumber
// written without sign or leading zeros; nothing for any other name.
std::optional<int> ParseComName(const char* name);

// Where the path of COM n comes from: the variable COMPORT_COM<n> when it is
// set, else a path the program assigned (or nothing, withheld), else /dev/ttyS<n-1>.
enum class ComDeviceSource { Environment, Assigned, Default };
struct ComDevice {
  std::optional<std::string> path;  // nothing when the variable is set but empty, or withheld
  ComDeviceSource source = ComDeviceSource::Default;
};
ComDevice ResolveComDevice(int comNumber);
std::optional<std::string> ComDevicePath(int comNumber);  // ResolveComDevice(n).path
std::string DefaultComDevicePath(int comNumber);
// Sets the path that COM n opens when its variable is not set; nothing (or an
// empty path) returns COM n to its default. Programs call this at start and
// whenever the user chooses another device.
void AssignComDevice(int comNumber, const std::optional<std::string>& path);
// Replaces every assigned path by those given (COM number -> path).
void AssignComDevices(const std::map<int, std::string>& paths);
// Makes COM n open nothing (it fails as a missing device) until a path is
// assigned again: for when the program cannot tell which device the user chose.
void WithholdComDevice(int comNumber);

// Opens a device in place of COM n: the device, or nothing with the last
// error set.
// A later install for the same number replaces an earlier one; removing
// takes the token of the install, so a replaced install removes nothing.
using DeviceOpener = std::function<std::shared_ptr<SerialDevice>()>;
std::uint64_t InstallComOverride(int comNumber, DeviceOpener opener);
void RemoveComOverride(int comNumber, std::uint64_t token);
DeviceOpener FindComOverride(int comNumber);

// Opens a terminal device exclusively; nothing with the last error set.
std::shared_ptr<SerialDevice> OpenTerminalDevice(const std::string& path);

}  // namespace win::detail
