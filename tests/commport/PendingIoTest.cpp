// Waiting for a pending transfer in a way that a stop can end.

#include <gtest/gtest.h>

#include "commport/PendingIo.h"
#include "platform/oscalls/Sync.h"
#include "testing/FakeSerial.h"

namespace {

using win::fake::Call;

// Opens the fake COM9 for overlapped I/O and gives the OVERLAPPED an event for AwaitTransfer to
// wait on.
class PendingIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = win::CreateFileA("\\\\.\\COM9", win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_EXISTING,
                              win::FILE_FLAG_OVERLAPPED);
    ASSERT_NE(handle, win::INVALID_HANDLE_VALUE);
    overlapped.hEvent = win::CreateEventA(win::TRUE, win::FALSE);
  }
  void TearDown() override {
    win::CloseHandle(handle);
    win::CloseHandle(overlapped.hEvent);
  }
  // A read of more bytes than have arrived: it stays pending.
  void StartPendingRead() {
    // No bytes have arrived, so the five-byte read returns false with ERROR_IO_PENDING.
    ASSERT_FALSE(win::ReadFile(handle, buffer, 5, &got, &overlapped));
    ASSERT_EQ(win::GetLastError(), win::ERROR_IO_PENDING);
  }

  std::shared_ptr<win::fake::FakeSerialDevice> device = win::fake::FakeSerialDevice::Install(9);
  win::HANDLE handle = win::INVALID_HANDLE_VALUE;
  win::OVERLAPPED overlapped{};
  char buffer[8] = {};
  win::DWORD got = 0;
};

// AwaitTransfer polls giveUp while it waits. On its second call giveUp delivers the five bytes, so
// the read completes with got at 5, and no purge is made.
TEST_F(PendingIoTest, CompletesWhenTheBytesArrive) {
  StartPendingRead();
  int asked = 0;
  const auto giveUp = [&] {
    if (++asked == 2) device->Receive(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    return false;
  };
  EXPECT_TRUE(commport::AwaitTransfer(handle, overlapped, got, giveUp, win::PURGE_RXABORT));
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(device->CountCalls(Call::PurgeComm), 0u);
}

// When giveUp returns true, AwaitTransfer purges once with the given flag and fails with
// ERROR_OPERATION_ABORTED.
TEST_F(PendingIoTest, GivingUpAbortsTheTransfer) {
  StartPendingRead();
  EXPECT_FALSE(commport::AwaitTransfer(
      handle, overlapped, got, [] { return true; }, win::PURGE_RXABORT));
  EXPECT_EQ(win::GetLastError(), win::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(device->CountCalls(Call::PurgeComm), 1u);
  // The aborted read is over: a new one can start.
  device->Receive(std::vector<std::uint8_t>{7});
  // The byte is already there, so this read completes at once.
  EXPECT_TRUE(win::ReadFile(handle, buffer, 1, &got, &overlapped));
  EXPECT_EQ(buffer[0], 7);
}

}  // namespace
