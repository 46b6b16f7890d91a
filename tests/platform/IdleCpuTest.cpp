// An open device that waits for line events costs no processor time while
// the line is quiet: the figure over 10 s of idle, printed and bounded far
// below what polling in a loop would cost.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>

#include "tests/support/PtyPair.h"
#include "platform/oscalls/Serial.h"
#include "platform/oscalls/Sync.h"

using namespace win;

namespace {

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

TEST(IdleCpu, OpenDeviceWithAPendingEventWait) {
  test_support::PtyPair pty(51);
  ASSERT_TRUE(pty.Ok());
  const HANDLE handle = CreateFileA(pty.ComName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetCommMask(handle, 0x1FD));  // the mask both programs use
  OVERLAPPED overlapped;
  overlapped.hEvent = CreateEventA(TRUE, FALSE);
  DWORD mask = 0;
  ASSERT_FALSE(WaitCommEvent(handle, &mask, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  const double before = ProcessCpuSeconds();
  Sleep(10000);
  const double spent = ProcessCpuSeconds() - before;
  std::printf("CPU seconds over 10 s of idle: %.4f\n", spent);
  RecordProperty("idle_cpu_seconds", std::to_string(spent));
  EXPECT_LT(spent, 0.1);

  ASSERT_TRUE(SetCommMask(handle, 0));
  DWORD n = 0;
  EXPECT_TRUE(GetOverlappedResult(handle, &overlapped, &n, TRUE));
  CloseHandle(handle);
  CloseHandle(overlapped.hEvent);
}
