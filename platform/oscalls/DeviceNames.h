#pragma once
// Which device stands for "\\.\COM<n>", and the devices that tests install in
// place of a real one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/oscalls/SerialDevice.h"

namespace win::detail {

inline constexpr int kHighestComNumber = 256;

// The port number of a device name "\\.\COM<n>" with n in 1..kHighestComNumber
// written without sign or leading zeros; nothing for any other name.
std::optional<int> ParseComName(const char* name);

// The path of COM n: $COMPORT_COM<n> when set, else /dev/ttyS<n-1>; nothing
// when the variable is set but empty.
std::optional<std::string> ComDevicePath(int comNumber);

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
