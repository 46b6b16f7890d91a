#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/oscalls/DeviceNames.h"
#include "platform/oscalls/Serial.h"

using win::detail::ComDevicePath;
using win::detail::ParseComName;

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

TEST(ComName, PathComesFromTheEnvironmentOrTheSerialDevices) {
  unsetenv("COMPORT_COM12");
  EXPECT_EQ(ComDevicePath(12), "/dev/ttyS11");
  setenv("COMPORT_COM12", "/dev/pts/99", 1);
  EXPECT_EQ(ComDevicePath(12), "/dev/pts/99");
  setenv("COMPORT_COM12", "", 1);
  EXPECT_EQ(ComDevicePath(12), std::nullopt);
  unsetenv("COMPORT_COM12");
}

TEST(ComName, BadNamesFailWithAnInvalidHandleAndFileNotFound) {
  for (const char* bad : {"\\\\.\\COM0", "\\\\.\\COM-5", "\\\\.\\COM4294967297", "/etc/passwd"}) {
    win::SetLastError(0);
    EXPECT_EQ(win::CreateFileA(bad, win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_EXISTING,
                               win::FILE_FLAG_OVERLAPPED),
              win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND) << bad;
  }
}
