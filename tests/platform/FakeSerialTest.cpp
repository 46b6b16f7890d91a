// The serial calls on the fake device: the overlapped model that the port
// component relies on, and what the fake lets a test drive and see.

#include <gtest/gtest.h>

#include "testing/FakeSerial.h"
#include "tests/platform/SerialCalls.h"

using namespace win;
using serial_test::OpenCom;
using serial_test::Overlapped;
using serial_test::StartPendingWait;
using win::fake::Call;
using win::fake::CallRecord;
using win::fake::FakeSerialDevice;

namespace {

// Builds a byte vector from ints, cutting each to its low eight bits.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

// Each test gets COM7 opened on a fake device, with a mask that leaves out EV_RING and EV_BREAK.
class FakeSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = OpenCom("\\\\.\\COM7");
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetCommMask(handle, EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_ERR));
  }
  void TearDown() override {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }

  // The device is installed as the fixture is built, before SetUp opens COM7, and the shared
  // pointer keeps it installed for the whole test.
  std::shared_ptr<FakeSerialDevice> device = FakeSerialDevice::Install(7);
  HANDLE handle = INVALID_HANDLE_VALUE;
};

}  // namespace

// Every open attempt is recorded, refused ones too: one open and close, three refusals, then one
// more open and close.
TEST(FakeSerialOpen, IsRefusableAndRecorded) {
  const auto device = FakeSerialDevice::Install(3);
  const HANDLE first = OpenCom("\\\\.\\COM3");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(device->IsOpen());
  ASSERT_TRUE(CloseHandle(first));
  EXPECT_FALSE(device->IsOpen());

  // A refused open with no error chosen fails with ERROR_ACCESS_DENIED.
  device->SetOpenRefused(true);
  EXPECT_EQ(OpenCom("\\\\.\\COM3"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  for (const DWORD refusal : {ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION}) {
    device->SetOpenRefusal(refusal);
    EXPECT_EQ(OpenCom("\\\\.\\COM3"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), refusal);
  }
  device->SetOpenRefused(false);
  const HANDLE again = OpenCom("\\\\.\\COM3");
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  // A reopened port gets a new handle, not the one just closed.
  EXPECT_NE(again, first);
  CloseHandle(again);
  EXPECT_EQ(device->Calls(), (std::vector<CallRecord>{{Call::CreateFile},
                                                      {Call::CloseHandle},
                                                      {Call::CreateFile},
                                                      {Call::CreateFile},
                                                      {Call::CreateFile},
                                                      {Call::CreateFile},
                                                      {Call::CloseHandle}}));
}

TEST(FakeSerialOpen, ALaterInstallReplacesAnEarlierOneForGood) {
  auto first = FakeSerialDevice::Install(5);
  const auto second = FakeSerialDevice::Install(5);
  first.reset();  // must not take the second one away
  const HANDLE handle = OpenCom("\\\\.\\COM5");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(second->IsOpen());
  CloseHandle(handle);
}

// Dropping its pointer uninstalls the device, so the open fails with ERROR_FILE_NOT_FOUND.
TEST(FakeSerialOpen, UninstalledDeviceIsGone) {
  auto device = FakeSerialDevice::Install(4);
  device.reset();
  setenv("COMPORT_COM4", "", 1);  // and no terminal stands in for it either
  SetLastError(0);
  EXPECT_EQ(OpenCom("\\\\.\\COM4"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  unsetenv("COMPORT_COM4");
}

TEST_F(FakeSerialTest, RecordsEveryCallInOrderWithItsArgument) {
  // Drops the CreateFile and SetCommMask calls from SetUp, so only this test's calls are compared.
  device->ClearCalls();
  DCB dcb;
  ASSERT_TRUE(SetupComm(handle, 2048, 4096));
  ASSERT_TRUE(GetCommState(handle, &dcb));
  dcb.BaudRate = 1200;
  ASSERT_TRUE(SetCommState(handle, &dcb));
  ASSERT_TRUE(EscapeCommFunction(handle, SETRTS));
  ASSERT_TRUE(PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR));
  // SetupComm records its input size as its argument, and PurgeComm records the OR of its flags.
  EXPECT_EQ(device->Calls(), (std::vector<CallRecord>{{Call::SetupComm, 2048},
                                                      {Call::GetCommState},
                                                      {Call::SetCommState},
                                                      {Call::EscapeCommFunction, SETRTS},
                                                      {Call::PurgeComm, 0x000A}}));
  // CountCalls counts the calls of one kind, and the device also keeps the state and queue sizes
  // last set.
  EXPECT_EQ(device->CountCalls(Call::SetCommState), 1u);
  EXPECT_EQ(device->State().BaudRate, 1200u);
  EXPECT_EQ(device->InQueueSize(), 2048u);
  EXPECT_EQ(device->OutQueueSize(), 4096u);
}

// SetCommState moves RTS and DTR only when their control mode changes. After CLRRTS the same flags
// leave RTS low, and flags 0x0001 then turn both lines off.
TEST_F(FakeSerialTest, LinesFollowTheirControlModeWhenItChanges) {
  DCB dcb;
  ASSERT_TRUE(GetCommState(handle, &dcb));
  dcb.Flags = 0x1311;  // DTR and RTS enabled, XON/XOFF
  ASSERT_TRUE(SetCommState(handle, &dcb));
  EXPECT_TRUE(device->Rts());
  EXPECT_TRUE(device->Dtr());
  ASSERT_TRUE(EscapeCommFunction(handle, CLRRTS));
  ASSERT_TRUE(SetCommState(handle, &dcb));  // same mode: the line stays as set
  EXPECT_FALSE(device->Rts());
  dcb.Flags = 0x0001;
  ASSERT_TRUE(SetCommState(handle, &dcb));
  EXPECT_FALSE(device->Rts());
  EXPECT_FALSE(device->Dtr());
}

TEST_F(FakeSerialTest, EscapeFunctionsDriveTheOutputsUnlessRefused) {
  ASSERT_TRUE(EscapeCommFunction(handle, SETRTS));
  ASSERT_TRUE(EscapeCommFunction(handle, SETDTR));
  ASSERT_TRUE(EscapeCommFunction(handle, SETBREAK));
  EXPECT_TRUE(device->Rts() && device->Dtr() && device->Break());
  // A refused escape fails with some nonzero error and leaves RTS as it was.
  device->SetEscapeRefused(true);
  SetLastError(0);
  EXPECT_FALSE(EscapeCommFunction(handle, CLRRTS));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(device->Rts());
}

// A byte and a CTS change that arrive before any wait are held, so the next WaitCommEvent
// completes at once with both.
TEST_F(FakeSerialTest, EventsBetweenWaitsAreKeptForTheNextWait) {
  device->Receive(Bytes({0x41}));
  device->SetModemInputs(MS_CTS_ON);
  Overlapped o;
  DWORD mask = 0;
  ASSERT_TRUE(WaitCommEvent(handle, &mask, &o.record));
  EXPECT_EQ(mask, EV_RXCHAR | EV_CTS);
  DWORD status = 0;
  // Modem status reads the CTS input set by SetModemInputs.
  ASSERT_TRUE(GetCommModemStatus(handle, &status));
  EXPECT_EQ(status, MS_CTS_ON);
}

// With 0x0D as the event character, receiving that byte adds EV_RXFLAG to EV_RXCHAR.
TEST_F(FakeSerialTest, EventCharacterAndScriptedEventsAreReportedWithinTheMask) {
  DCB dcb;
  ASSERT_TRUE(GetCommState(handle, &dcb));
  dcb.EvtChar = 0x0D;
  ASSERT_TRUE(SetCommState(handle, &dcb));
  Overlapped o;
  DWORD mask = 0, n = 0;
  ASSERT_NO_FATAL_FAILURE(StartPendingWait(handle, o, mask));
  device->Receive(Bytes({0x31, 0x0D}));
  ASSERT_TRUE(GetOverlappedResult(handle, &o.record, &n, TRUE));
  EXPECT_EQ(mask, EV_RXCHAR | EV_RXFLAG);

  ASSERT_NO_FATAL_FAILURE(StartPendingWait(handle, o, mask));
  device->RaiseEvents(EV_RING | EV_BREAK);  // outside the mask: not reported
  EXPECT_FALSE(o.Signalled());
  // Only the masked part of the raised events is reported: EV_ERR, not EV_RING.
  device->RaiseEvents(EV_ERR | EV_RING);
  ASSERT_TRUE(GetOverlappedResult(handle, &o.record, &n, TRUE));
  EXPECT_EQ(mask, EV_ERR);
}

// While writes are held, the write stays pending with its three bytes counted in cbOutQue and
// nothing sent. RTS is set before the release, so the hook sees rts true with the single block.
TEST_F(FakeSerialTest, HeldWriteIsCountedAndGoesOutWhenReleased) {
  std::vector<std::pair<std::vector<std::uint8_t>, bool>> blocks;
  device->SetTransmitHook([&](std::span<const std::uint8_t> block, bool rts) {
    blocks.emplace_back(std::vector<std::uint8_t>(block.begin(), block.end()), rts);
  });
  const auto data = Bytes({1, 2, 3});
  Overlapped o;
  DWORD sent = 0;
  device->SetHoldWrites(true);
  ASSERT_FALSE(WriteFile(handle, data.data(), 3, &sent, &o.record));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  COMSTAT status;
  ASSERT_TRUE(ClearCommError(handle, nullptr, &status));
  EXPECT_EQ(status.cbOutQue, 3u);
  EXPECT_TRUE(device->Transmitted().empty());
  EscapeCommFunction(handle, SETRTS);
  device->SetHoldWrites(false);
  ASSERT_TRUE(GetOverlappedResult(handle, &o.record, &sent, TRUE));
  EXPECT_EQ(sent, 3u);
  EXPECT_EQ(device->Transmitted(), data);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], std::make_pair(data, true));
}

TEST_F(FakeSerialTest, TransmitHookMayAnswerAtOnce) {
  // The hook feeds each sent block back as received bytes, so both the write and the read complete
  // at once.
  device->SetTransmitHook([&](std::span<const std::uint8_t> block, bool) { device->Receive(block); });
  const auto data = Bytes({9, 8});
  Overlapped o;
  DWORD sent = 0;
  ASSERT_TRUE(WriteFile(handle, data.data(), 2, &sent, &o.record));
  std::vector<std::uint8_t> echo(2);
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(handle, echo.data(), 2, &got, &o.record));
  EXPECT_EQ(echo, data);
}

// SetupComm gives the input queue 4 bytes, so 2 of the 6 bytes are lost. The wait reports EV_ERR,
// and CE_RXOVER is reported once and then cleared.
TEST_F(FakeSerialTest, OverflowOfTheInputQueueIsALineError) {
  ASSERT_TRUE(SetupComm(handle, 4, 4));
  device->Receive(Bytes({1, 2, 3, 4, 5, 6}));
  Overlapped o;
  DWORD mask = 0, errors = 0;
  ASSERT_TRUE(WaitCommEvent(handle, &mask, &o.record));
  EXPECT_EQ(mask, EV_RXCHAR | EV_ERR);
  COMSTAT status;
  ASSERT_TRUE(ClearCommError(handle, &errors, &status));
  EXPECT_EQ(errors, CE_RXOVER);
  EXPECT_EQ(status.cbInQue, 4u);
  ASSERT_TRUE(ClearCommError(handle, &errors, &status));
  EXPECT_EQ(errors, 0u);
}

// One read failure and one write failure are scripted: each call fails once without going pending,
// and the next write succeeds.
TEST_F(FakeSerialTest, ScriptedFailures) {
  std::vector<std::uint8_t> buffer(1);
  Overlapped o;
  // n starts at 7 so the test can see the failed read set it to 0.
  DWORD n = 7;
  device->SetReadFailures(1);
  device->SetWriteFailures(1);
  device->SetModemStatusRefused(true);
  EXPECT_FALSE(ReadFile(handle, buffer.data(), 1, &n, &o.record));
  EXPECT_EQ(n, 0u);
  EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(WriteFile(handle, buffer.data(), 1, &n, &o.record));
  EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(WriteFile(handle, buffer.data(), 1, &n, &o.record));
  DWORD status = 0;
  EXPECT_FALSE(GetCommModemStatus(handle, &status));
}
