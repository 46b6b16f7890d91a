/*
 * Checks how a COM name maps to a device path. ParseComName reads the port number, and
 * ResolveComDevice picks a path from a COMPORT_COMn environment variable, from a path set by
 * AssignComDevice, or from the default serial device. CreateFileA fails on names and paths it
 * cannot use.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/oscalls/DeviceNames.h"
#include "platform/oscalls/Serial.h"

using win::detail::AssignComDevice;
using win::detail::ComDevicePath;
using win::detail::ComDeviceSource;
using win::detail::ParseComName;
using win::detail::ResolveComDevice;

// Only the \\.\COM prefix in upper case, followed by a number from 1 to 256 with no sign, no
// leading zero and nothing after it, is accepted.
TEST(ComName, OnlyCanonicalNumbersInRangeAreAccepted) {
  EXPECT_EQ(ParseComName("\\\\.\\COM1"), 1);
  EXPECT_EQ(ParseComName("\\\\.\\COM10"), 10);
  EXPECT_EQ(ParseComName("\\\\.\\COM256"), 256);
  for (const char* bad : {"\\\\.\\COM0", "\\\\.\\COM-1", "\\\\.\\COM+1", "\\\\.\\COM01", "\\\\.\\COM257",
                          "\\\\.\\COM99999999999999999999", "\\\\.\\COM", "\\\\.\\COM1x", "COM1",
                          "\\\\.\\com1", "\\\\.\\COM1/../../etc/passwd", ""}) {
    EXPECT_EQ(ParseComName(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(ParseComName(nullptr), std::nullopt);
}

// The default for COMn is /dev/ttyS(n-1). A set variable replaces it, and an empty one leaves no
// path at all. The variable is unset again so other tests see the default.
TEST(ComName, PathComesFromTheEnvironmentOrTheSerialDevices) {
  unsetenv("COMPORT_COM12");
  EXPECT_EQ(ComDevicePath(12), "/dev/ttyS11");
  setenv("COMPORT_COM12", "/dev/pts/99", 1);
  EXPECT_EQ(ComDevicePath(12), "/dev/pts/99");
  setenv("COMPORT_COM12", "", 1);
  EXPECT_EQ(ComDevicePath(12), std::nullopt);
  unsetenv("COMPORT_COM12");
}

// The variable wins over an assigned path, and assigning an empty string goes back to the default.
TEST(ComName, AnAssignedPathStandsBetweenTheEnvironmentAndTheDefault) {
  unsetenv("COMPORT_COM13");
  AssignComDevice(13, "/dev/serial/by-id/usb-adapter");
  EXPECT_EQ(ResolveComDevice(13).path, "/dev/serial/by-id/usb-adapter");
  EXPECT_EQ(ResolveComDevice(13).source, ComDeviceSource::Assigned);
  EXPECT_EQ(ComDevicePath(14), "/dev/ttyS13");  // other numbers keep their default

  setenv("COMPORT_COM13", "/dev/pts/98", 1);
  EXPECT_EQ(ResolveComDevice(13).path, "/dev/pts/98");
  EXPECT_EQ(ResolveComDevice(13).source, ComDeviceSource::Environment);
  unsetenv("COMPORT_COM13");

  AssignComDevice(13, std::string());
  EXPECT_EQ(ResolveComDevice(13).path, "/dev/ttyS12");
  EXPECT_EQ(ResolveComDevice(13).source, ComDeviceSource::Default);
}

TEST(ComName, AnAssignedPathThatIsNoTerminalFailsToOpen) {
  // A regular file stands in for a path that exists but is not a terminal.
  const std::string regularFile = testing::TempDir() + "/not-a-terminal";
  std::fclose(std::fopen(regularFile.c_str(), "w"));
  for (const auto& [path, error] : {std::pair{std::string("/nonexistent/ttyUSB7"), win::ERROR_FILE_NOT_FOUND},
                                    std::pair{regularFile, win::ERROR_NOT_SUPPORTED}}) {
    AssignComDevice(15, path);
    win::SetLastError(0);
    EXPECT_EQ(win::CreateFileA("\\\\.\\COM15", win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_EXISTING,
                               win::FILE_FLAG_OVERLAPPED),
              win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), error) << path;
  }
  // Clearing the assignment keeps COM15 from affecting later tests.
  AssignComDevice(15, std::nullopt);
  std::remove(regularFile.c_str());
}

TEST(ComName, BadNamesFailWithAnInvalidHandleAndFileNotFound) {
  // 4294967297 is 2^32 + 1, too large for a 32-bit number.
  for (const char* bad : {"\\\\.\\COM0", "\\\\.\\COM-5", "\\\\.\\COM4294967297", "/etc/passwd"}) {
    win::SetLastError(0);
    EXPECT_EQ(win::CreateFileA(bad, win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_EXISTING,
                               win::FILE_FLAG_OVERLAPPED),
              win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND) << bad;
  }
}
