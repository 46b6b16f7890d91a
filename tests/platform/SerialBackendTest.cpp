// The same serial calls on both backends: the fake device of the tests and a
// real terminal (a pseudo-terminal, with the test as the far end). Each case
// holds for both, so that what a test on the fake shows holds for the
// kernel-backed port too.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/FakeSerial.h"
#include "tests/platform/SerialCalls.h"
#include "tests/support/Deadline.h"
#include "tests/support/PtyPair.h"

using namespace win;
using serial_test::OpenCom;
using serial_test::Overlapped;
using serial_test::StartPendingWait;
using test_support::Deadline;

namespace {

// Long enough for a loaded machine: only a hung call meets it.
constexpr std::chrono::seconds kHang{60};
// How long a case looks for something that must not happen.
constexpr DWORD kSettleMs = 100;

// A line setting that SetCommState is given.
struct LineCase {
  // The brace lists fill the fields in this order: data bits, stop-bit code, parity code, rate.
  BYTE byteSize, stopBits, parity;
  DWORD baud;
};

// --- the backends: how to open one, play its far end, and take it away

class FakeBackend {
 public:
  // BackendName returns this, so test names end in "Fake" or "Terminal" rather than an index.
  static constexpr const char* kName = "Fake";
  bool Ready() const { return true; }
  static std::string ComName() { return "\\\\.\\COM56"; }
  // Settings a driver takes that this backend refuses besides.
  static std::vector<LineCase> AlsoRefused() { return {}; }
  // Hands the bytes to the fake device as received data. Nothing can fail here, so it always
  // reports true.
  bool Send(const std::vector<std::uint8_t>& bytes) {
    device_->Receive(bytes);
    return true;
  }
  // What the far end got: up to `count` bytes.
  std::vector<std::uint8_t> Received(std::size_t count) const {
    // Takes whatever the device has transmitted so far, cut to `count`. It does not wait, so fewer
    // bytes come back when fewer were sent.
    auto bytes = device_->Transmitted();
    bytes.resize(std::min(bytes.size(), count));
    return bytes;
  }
  // A block that the line does not take while the case runs.
  std::vector<std::uint8_t> HeldBlock() {
    // With writes held, even three bytes keep a write pending, so no large block is needed as for
    // the terminal.
    device_->SetHoldWrites(true);
    return {1, 2, 3};
  }
  // Returns once `count` threads wait in GetOverlappedResult; true when the
  // backend can tell.
  bool AwaitWaiters(std::size_t count) const {
    while (device_->CountCalls(fake::Call::GetOverlappedResult) < count) std::this_thread::yield();
    // Spins until the fake has counted `count` GetOverlappedResult calls. Returning true lets the
    // close test demand ERROR_OPERATION_ABORTED from every waiter.
    return true;
  }
  void Vanish() { device_->Vanish(); }

 private:
  // The number 56 matches ComName's COM56. The device lives as long as the backend.
  std::shared_ptr<fake::FakeSerialDevice> device_ = fake::FakeSerialDevice::Install(56);
};

// The second backend, a pseudo-terminal pair registered as COM57, where the test plays the far
// end.
class TerminalBackend {
 public:
  static constexpr const char* kName = "Terminal";
  bool Ready() const { return pty_.Ok(); }
  std::string ComName() const { return pty_.ComName(); }
  // A pseudo-terminal forces 8 data bits without parity.
  static std::vector<LineCase> AlsoRefused() {
    // Each case keeps 4800 and changes only data bits or parity, so a refusal can be traced to
    // that one field.
    return {{7, ONESTOPBIT, NOPARITY, 4800},
            {8, ONESTOPBIT, EVENPARITY, 4800},
            {8, ONESTOPBIT, MARKPARITY, 4800}};
  }
  // Unlike the fake's, this write can fail, and the result goes to the caller's ASSERT.
  bool Send(const std::vector<std::uint8_t>& bytes) { return pty_.SendAll(bytes); }
  std::vector<std::uint8_t> Received(std::size_t count) const { return pty_.Receive(count); }
  // Far more than the far end takes unread.
  static std::vector<std::uint8_t> HeldBlock() { return std::vector<std::uint8_t>(1 << 20, 0xAA); }
  // A thread blocked in GetOverlappedResult leaves no trace here, so this reports false. The close
  // test then accepts ERROR_INVALID_HANDLE as well.
  static bool AwaitWaiters(std::size_t /*count*/) { return false; }
  void Vanish() { pty_.HangUp(); }

 private:
  // The number 57 sets the COM name, kept apart from the fake's 56.
  test_support::PtyPair pty_{57};
};

// SetUp opens the port for each case. Tests that close it themselves set `port` to
// INVALID_HANDLE_VALUE so TearDown does not close it a second time.
template <typename Backend>
class SerialBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(backend.Ready());
    port = OpenCom(backend.ComName());
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    // With EV_RXCHAR in the mask, every arriving byte ends a wait. NextEvents and AwaitInQueue
    // depend on this, and tests needing other events set their own mask.
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR | EV_ERR));
  }
  void TearDown() override {
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  }

  // Waits for a started operation to end; its result, with the last error.
  BOOL Finish(Overlapped& o, DWORD& transferred) {
    // GetOverlappedResult with TRUE blocks, so the deadline turns a hung operation into a failure
    // after kHang rather than a stalled run.
    const Deadline deadline("an operation that must end", kHang);
    return GetOverlappedResult(port, &o.record, &transferred, TRUE);
  }
  // Waits for the next event report, which must come.
  DWORD NextEvents() {
    Overlapped o;
    DWORD mask = 0, n = 0;
    // A wait may complete at once with the mask filled in. Only a FALSE return must be pending and
    // then finished.
    if (!WaitCommEvent(port, &mask, &o.record)) {
      EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
      EXPECT_TRUE(Finish(o, n));
    }
    // The mask is returned whether the wait completed at once or through Finish.
    return mask;
  }
  // Gives the receive-queue count from ClearCommError; the error word is not asked for.
  DWORD InQueue() {
    COMSTAT status;
    EXPECT_TRUE(ClearCommError(port, nullptr, &status));
    return status.cbInQue;
  }
  // Waits until the far end's bytes have reached the receive queue.
  void AwaitInQueue(DWORD count) {
    while (InQueue() < count) NextEvents();
  }

  Backend backend;
  HANDLE port = INVALID_HANDLE_VALUE;
};

struct BackendName {
  template <typename Backend>
  static std::string GetName(int /*index*/) {
    return Backend::kName;
  }
};

using Backends = ::testing::Types<FakeBackend, TerminalBackend>;
TYPED_TEST_SUITE(SerialBackendTest, Backends, BackendName);

}  // namespace

// A second open must fail with ERROR_SHARING_VIOLATION. After the fixture's handle closes, the
// same name opens again and becomes the port TearDown closes.
TYPED_TEST(SerialBackendTest, ASecondOpenIsRefusedUntilTheFirstCloses) {
  SetLastError(0);
  EXPECT_EQ(OpenCom(this->backend.ComName()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  ASSERT_TRUE(CloseHandle(this->port));
  this->port = OpenCom(this->backend.ComName());
  EXPECT_NE(this->port, INVALID_HANDLE_VALUE) << GetLastError();
}

TYPED_TEST(SerialBackendTest, SettingsTheDeviceCannotTakeAreRefusedAndLeaveTheLine) {
  const HANDLE handle = this->port;
  DCB dcb;
  ASSERT_TRUE(GetCommState(handle, &dcb));
  // Setting 1200 first gives a known line distinct from every refused case. A refused call that
  // still changed the rate would then show in the checks below.
  dcb.BaudRate = 1200;
  ASSERT_TRUE(SetCommState(handle, &dcb));
  // These combinations are refused on both backends: sizes 4 and 9, 5 bits with two stop bits, 8
  // bits with one and a half, stop code 3, parity code 5 and rate 0.
  std::vector<LineCase> refused{{4, ONESTOPBIT, NOPARITY, 4800},  {9, ONESTOPBIT, NOPARITY, 4800},
                                {5, TWOSTOPBITS, NOPARITY, 4800}, {8, ONE5STOPBITS, NOPARITY, 4800},
                                {8, 3, NOPARITY, 4800},           {8, ONESTOPBIT, 5, 4800},
                                {8, ONESTOPBIT, NOPARITY, 0}};
  for (const LineCase c : TypeParam::AlsoRefused()) refused.push_back(c);
  for (const LineCase c : refused) {
    DCB bad = dcb;
    bad.ByteSize = c.byteSize;
    bad.StopBits = c.stopBits;
    bad.Parity = c.parity;
    bad.BaudRate = c.baud;
    SetLastError(0);
    EXPECT_FALSE(SetCommState(handle, &bad)) << int{c.byteSize} << " " << int{c.parity};
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DCB back;
    ASSERT_TRUE(GetCommState(handle, &back));
    // After each refusal the line must still read 1200, 8, one stop bit, no parity. A failed
    // SetCommState applies none of its fields.
    EXPECT_EQ(back.BaudRate, 1200u);
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.StopBits, ONESTOPBIT);
    EXPECT_EQ(back.Parity, NOPARITY);
  }
  SetLastError(0);
  // An escape code the calls do not know must also fail with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(EscapeCommFunction(handle, 77));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Worked case: a read of 4 pends with `got` 0. Three bytes do not end it within kSettleMs. Three
// more end it with 1, 2, 3, 4 and leave 5 and 6 queued.
TYPED_TEST(SerialBackendTest, ReadWaitsForItsWholeCountAndCompletesAtOnceWhenHeld) {
  const HANDLE handle = this->port;
  std::vector<std::uint8_t> buffer(4);
  Overlapped r;
  DWORD got = 99;
  ASSERT_FALSE(ReadFile(handle, buffer.data(), 4, &got, &r.record));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(this->backend.Send({1, 2, 3}));
  EXPECT_FALSE(r.Signalled(kSettleMs));
  ASSERT_TRUE(this->backend.Send({4, 5, 6}));
  ASSERT_TRUE(this->Finish(r, got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(buffer, (std::vector<std::uint8_t>{1, 2, 3, 4}));

  // Waits for the two leftover bytes so that the queue count below is settled.
  this->AwaitInQueue(2);
  COMSTAT status;
  DWORD errors = 1;
  ASSERT_TRUE(ClearCommError(handle, &errors, &status));
  EXPECT_EQ(status.cbInQue, 2u);
  EXPECT_EQ(errors, 0u);
  // With bytes already queued, a one-byte read completes at once and takes 5. The byte 6 is left
  // for the purge to drop.
  ASSERT_TRUE(ReadFile(handle, buffer.data(), 1, &got, &r.record));
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buffer[0], 5);
  ASSERT_TRUE(PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR));
  EXPECT_EQ(this->InQueue(), 0u);
}

TYPED_TEST(SerialBackendTest, WrittenBytesReachTheFarEndAndTransmitEmptyFollows) {
  ASSERT_TRUE(SetCommMask(this->port, EV_TXEMPTY));
  const std::vector<std::uint8_t> request{0x05, 0x03, 0x00, 0x01, 0x00, 0x01, 0xD4, 0x4E};
  Overlapped w;
  DWORD sent = 0;
  if (!WriteFile(this->port, request.data(), 8, &sent, &w.record)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(this->Finish(w, sent));
  }
  EXPECT_EQ(sent, 8u);
  // The mask is only EV_TXEMPTY, so the report after the write must be exactly that event.
  EXPECT_EQ(this->NextEvents(), EV_TXEMPTY);
  EXPECT_EQ(this->backend.Received(8), request);
}

// Arrivals are reported once each: the first byte stays unread, and a new wait must end only on
// the second byte.
TYPED_TEST(SerialBackendTest, EachArrivalIsReportedOnceWhileNobodyReads) {
  ASSERT_TRUE(SetCommMask(this->port, EV_RXCHAR));
  Overlapped o;
  DWORD mask = 0, n = 0;
  ASSERT_NO_FATAL_FAILURE(StartPendingWait(this->port, o, mask));
  ASSERT_TRUE(this->backend.Send({0x41}));
  ASSERT_TRUE(this->Finish(o, n));
  EXPECT_EQ(mask, EV_RXCHAR);
  // The byte stays in the queue, and the next wait waits for the next byte.
  ASSERT_NO_FATAL_FAILURE(StartPendingWait(this->port, o, mask));
  ASSERT_TRUE(this->backend.Send({0x42}));
  ASSERT_TRUE(this->Finish(o, n));
  EXPECT_EQ(mask, EV_RXCHAR);
  EXPECT_EQ(this->InQueue(), 2u);
}

// The wait starts with the mask pre-filled as 0xFFFF. SetCommMask(0) must end it successfully with
// the mask written as 0.
TYPED_TEST(SerialBackendTest, NewMaskEndsAPendingWaitWithNoEvent) {
  const HANDLE handle = this->port;
  Overlapped o;
  DWORD mask = 0xFFFF;
  ASSERT_NO_FATAL_FAILURE(StartPendingWait(this->port, o, mask));
  BOOL ended = FALSE;
  std::thread waiter([&] {
    DWORD n = 0;
    ended = GetOverlappedResult(handle, &o.record, &n, TRUE);
  });
  ASSERT_TRUE(SetCommMask(handle, 0));
  // Expected to be signalled as soon as SetCommMask returns, whether or not the waiter thread has
  // run yet.
  EXPECT_TRUE(o.Signalled());
  {
    const Deadline deadline("the wait ended by the new mask", kHang);
    waiter.join();
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(mask, 0u);
  // With no mask there is nothing to wait for.
  EXPECT_FALSE(WaitCommEvent(handle, &mask, &o.record));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A held write pends with bytes in the output queue. A transmit purge must abort it with fewer
// than all bytes sent.
TYPED_TEST(SerialBackendTest, PurgeAbortsAHeldWriteAndAPendingRead) {
  const HANDLE handle = this->port;
  const std::vector<std::uint8_t> block = this->backend.HeldBlock();
  Overlapped w, r;
  DWORD sent = 0, got = 0;
  ASSERT_FALSE(WriteFile(handle, block.data(), static_cast<DWORD>(block.size()), &sent, &w.record));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  COMSTAT status;
  ASSERT_TRUE(ClearCommError(handle, nullptr, &status));
  EXPECT_GT(status.cbOutQue, 0u);
  ASSERT_TRUE(PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR));
  EXPECT_FALSE(this->Finish(w, sent));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_LT(sent, block.size());

  ASSERT_TRUE(this->backend.Send({5}));
  this->AwaitInQueue(1);
  std::vector<std::uint8_t> buffer(8);
  // A read of 8 takes the one byte and stays pending. The receive purge must abort it and leave
  // the queue empty.
  ASSERT_FALSE(ReadFile(handle, buffer.data(), 8, &got, &r.record));  // takes the byte and waits on
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR));
  EXPECT_FALSE(this->Finish(r, got));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(this->InQueue(), 0u);
}

// A write, a read and an event wait pend together, each waited on in its own thread. CloseHandle
// must end all three within kHang.
TYPED_TEST(SerialBackendTest, CloseEndsEveryPendingOperationInItsWaitingThread) {
  const HANDLE handle = this->port;
  const std::vector<std::uint8_t> block = this->backend.HeldBlock();
  std::vector<std::uint8_t> buffer(4);
  Overlapped w, r, e;
  DWORD n = 0, mask = 0;
  ASSERT_FALSE(WriteFile(handle, block.data(), static_cast<DWORD>(block.size()), &n, &w.record));
  ASSERT_FALSE(ReadFile(handle, buffer.data(), 4, &n, &r.record));
  ASSERT_FALSE(WaitCommEvent(handle, &mask, &e.record));
  DWORD errors[3] = {};
  std::vector<std::thread> waiters;
  waiters.reserve(3);
  OVERLAPPED* records[3] = {&w.record, &r.record, &e.record};
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      DWORD transferred = 0;
      if (!GetOverlappedResult(handle, records[i], &transferred, TRUE)) errors[i] = GetLastError();
    });
  }
  // When the backend cannot tell, a thread may reach GetOverlappedResult only after the close and
  // get ERROR_INVALID_HANDLE instead.
  const bool allWaiting = this->backend.AwaitWaiters(3);
  ASSERT_TRUE(CloseHandle(handle));
  // Keeps TearDown from closing this handle again.
  this->port = INVALID_HANDLE_VALUE;
  {
    const Deadline deadline("the waits ended by the close", kHang);
    for (auto& t : waiters) t.join();
  }
  EXPECT_TRUE(w.Signalled() && r.Signalled() && e.Signalled());
  // A waiter that comes only after the close finds the handle closed.
  for (const DWORD error : errors) {
    if (allWaiting) {
      EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
    } else {
      EXPECT_TRUE(error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_HANDLE) << error;
    }
  }
  // The old handle value, used after the close, must fail with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(ReadFile(handle, buffer.data(), 1, &n, &r.record));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Once the device vanishes, both pending operations and each later call must fail with
// ERROR_DEVICE_NOT_CONNECTED. CloseHandle still succeeds.
TYPED_TEST(SerialBackendTest, DeviceGoneFailsEveryCallAndEndsPendingOnes) {
  const HANDLE handle = this->port;
  std::vector<std::uint8_t> buffer(4);
  Overlapped r, e;
  DWORD n = 0, mask = 0;
  ASSERT_FALSE(ReadFile(handle, buffer.data(), 4, &n, &r.record));
  ASSERT_FALSE(WaitCommEvent(handle, &mask, &e.record));
  this->backend.Vanish();
  EXPECT_FALSE(this->Finish(r, n));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(this->Finish(e, n));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  DCB dcb;
  EXPECT_FALSE(GetCommState(handle, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(EscapeCommFunction(handle, CLRRTS));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  COMSTAT status;
  EXPECT_FALSE(ClearCommError(handle, nullptr, &status));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(WriteFile(handle, buffer.data(), 4, &n, &r.record));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(CloseHandle(handle));
  this->port = INVALID_HANDLE_VALUE;
  // The vanished device cannot be opened again under its name; which error results is not checked.
  EXPECT_EQ(OpenCom(this->backend.ComName()), INVALID_HANDLE_VALUE);
}
