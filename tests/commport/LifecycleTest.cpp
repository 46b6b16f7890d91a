// Opening and closing: the device calls of an open, failures, the writers
// that close or reopen, and what a close leaves behind.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/oscalls/HandleTable.h"
#include "testing/ThreadStartRefusal.h"
#include "tests/commport/PortFixture.h"
#include "tests/support/Deadline.h"

namespace commport_test {
namespace {

using LifecycleTest = PortTest;

// The calls that the GUI thread makes; the worker threads' calls interleave.
std::vector<CallRecord> GuiCalls(const std::vector<CallRecord>& calls) {
  std::vector<CallRecord> gui;
  for (const CallRecord& r : calls) {
    switch (r.call) {
      case Call::WaitCommEvent:
      case Call::GetOverlappedResult:
      case Call::ReadFile:
      case Call::WriteFile:
      case Call::ClearCommError:
      case Call::GetCommModemStatus:
        break;
      default:
        gui.push_back(r);
    }
  }
  return gui;
}

struct Events {
  std::vector<std::string> log;
  std::vector<int> openErrors;
  void Attach(TCommPort& port) {
    port.OnOpen = [this](TObject*, int error) {
      log.push_back("open");
      openErrors.push_back(error);
    };
    port.OnClose = [this](TObject*) { log.push_back("close"); };
  }
};

TEST_F(LifecycleTest, OpenAppliesEverySettingInOrderThenDrivesTheLines) {
  Events events;
  events.Attach(port);
  port.SetOpen(true);
  ASSERT_TRUE(port.Open());
  EXPECT_TRUE(device->IsOpen());

  std::vector<CallRecord> expected = {
      {Call::CreateFile, 0}, {Call::SetupComm, 2048}, {Call::SetCommTimeouts, 0}};
  for (int setting = 0; setting < 10; ++setting) {
    expected.push_back({Call::GetCommState, 0});
    expected.push_back({Call::SetCommState, 0});
  }
  expected.push_back({Call::SetCommMask, 0x1FD});
  expected.push_back({Call::EscapeCommFunction, win::CLRDTR});
  expected.push_back({Call::EscapeCommFunction, win::CLRRTS});
  EXPECT_EQ(GuiCalls(device->Calls()), expected);
  EXPECT_EQ(device->InQueueSize(), 2048u);
  EXPECT_EQ(device->OutQueueSize(), 4096u);
  EXPECT_EQ(events.openErrors, std::vector<int>{0});

  const win::DCB dcb = device->State();
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, win::NOPARITY);
  EXPECT_EQ(dcb.StopBits, win::ONESTOPBIT);
  EXPECT_EQ(dcb.Flags, 0x0001u);
  EXPECT_EQ(dcb.XoffLim, 1024);
  EXPECT_EQ(dcb.XonChar, 17);
  EXPECT_EQ(dcb.XoffChar, 19);
  EXPECT_FALSE(device->Rts());
  EXPECT_FALSE(device->Dtr());
}

TEST_F(LifecycleTest, InvalidCombinationWarnsTwiceAndReachesOnOpenAsItsError) {
  Events events;
  events.Attach(port);
  port.SetStopBits(sb1_5);  // warns once here, with 8 data bits
  ASSERT_EQ(shown.Messages().size(), 1u);
  port.SetOpen(true);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(shown.Messages().size(), 3u);
  // The device refuses the combination; its error is what the open reports.
  EXPECT_EQ(events.openErrors, std::vector<int>{static_cast<int>(win::ERROR_INVALID_PARAMETER)});
}

TEST_F(LifecycleTest, OpenThatFailsLeavesThePortClosedAndRaisesNothing) {
  Events events;
  events.Attach(port);
  device->SetOpenRefused(true);
  for (int attempt = 0; attempt < 3; ++attempt) {
    port.SetOpen(true);
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  }
  port.SetComNumber(99);  // no such device at all
  port.SetOpen(true);
  EXPECT_FALSE(port.Open());
  EXPECT_TRUE(events.log.empty());
  EXPECT_TRUE(shown.Messages().empty());
  EXPECT_EQ(port.PutChar('x'), 0u);
  EXPECT_EQ(port.GetOutBuffFree(), port.OutSize());
}

TEST_F(LifecycleTest, LastOpenErrorKeepsWhyTheLastOpenFailedUntilOneSucceeds) {
  EXPECT_EQ(port.LastOpenError(), 0u);
  for (const win::DWORD refusal :
       {win::ERROR_ACCESS_DENIED, win::ERROR_SHARING_VIOLATION, win::ERROR_FILE_NOT_FOUND}) {
    device->SetOpenRefusal(refusal);
    port.SetOpen(true);
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.LastOpenError(), refusal);
    win::SetLastError(0);  // other calls in between do not change it
    EXPECT_EQ(port.LastOpenError(), refusal);
  }
  device->SetOpenRefusal(0);
  port.SetOpen(true);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.LastOpenError(), 0u);
  port.SetOpen(false);
  EXPECT_EQ(port.LastOpenError(), 0u);

  port.SetIBuffSize(TCommPort::kMaxRingSize + 1);
  port.SetOpen(true);
  EXPECT_EQ(port.LastOpenError(), win::ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(LifecycleTest, OpenAndCloseDoNothingInTheStateTheyAreIn) {
  Events events;
  events.Attach(port);
  port.SetOpen(false);
  port.SetOpen(true);
  port.SetOpen(true);
  port.OpenPort();
  port.SetOpen(false);
  port.SetOpen(false);
  port.ClosePort();
  EXPECT_EQ(events.log, (std::vector<std::string>{"open", "close"}));
  EXPECT_EQ(device->CountCalls(Call::CreateFile), 1u);
}

TEST_F(LifecycleTest, ComNumberAlwaysClosesAndNeverReopens) {
  Events events;
  events.Attach(port);
  port.SetOpen(true);
  port.SetComNumber(kCom);
  EXPECT_FALSE(port.Open());
  EXPECT_FALSE(device->IsOpen());
  EXPECT_EQ(events.log, (std::vector<std::string>{"open", "close"}));
}

TEST_F(LifecycleTest, ComNumberOfTwoDigitsOpensThatDevice) {
  const auto com10 = win::fake::FakeSerialDevice::Install(10);
  port.SetComNumber(10);
  port.SetOpen(true);
  EXPECT_TRUE(port.Open());
  EXPECT_TRUE(com10->IsOpen());
  EXPECT_FALSE(device->IsOpen());
}

TEST_F(LifecycleTest, RingSizeOnAnOpenPortReopensWithEmptyRingsOfTheNewSize) {
  Events events;
  events.Attach(port);
  port.SetOpen(true);
  device->Receive(Bytes("abc"));
  ASSERT_TRUE(WaitUntil([&] { return port.GetInBuffUsed() == 3; }));

  port.SetIBuffSize(64);
  EXPECT_TRUE(port.Open());
  EXPECT_EQ(events.log, (std::vector<std::string>{"open", "close", "open"}));
  EXPECT_EQ(port.GetInBuffUsed(), 0u);
  EXPECT_EQ(port.GetInBuffFree(), 64u);
  EXPECT_EQ(device->InQueueSize(), 64u);

  port.SetOBuffSize(16);
  EXPECT_TRUE(port.Open());
  EXPECT_EQ(port.GetOutBuffFree(), 16u);
  EXPECT_EQ(device->OutQueueSize(), 16u);

  port.SetOpen(false);
  port.SetIBuffSize(32);  // a closed port only stores the size
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.InSize(), 32u);
}

TEST_F(LifecycleTest, ShrunkRingsStillWorkAfterTheirPositionsMoved) {
  port.SetIBuffSize(16);
  port.SetOBuffSize(16);
  port.SetOpen(true);
  // Move both positions near the end of the rings.
  ASSERT_EQ(port.PutString("0123456789abcd"), 14u);
  ASSERT_TRUE(TransmittedIs("0123456789abcd"));
  device->Receive(Bytes("0123456789abcd"));
  ASSERT_EQ(Collect(14), "0123456789abcd");

  port.SetIBuffSize(4);
  port.SetOBuffSize(4);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.PutString("wxyz"), 4u);
  EXPECT_TRUE(TransmittedIs("0123456789abcdwxyz"));
  device->Receive(Bytes("WXYZ"));
  EXPECT_EQ(Collect(4), "WXYZ");
}

TEST_F(LifecycleTest, CloseClearsLatchesAndCountsAndReleasesTheDevice) {
  device->SetModemInputs(win::MS_CTS_ON | win::MS_DSR_ON | win::MS_RLSD_ON | win::MS_RING_ON);
  port.SetOpen(true);
  ASSERT_TRUE(WaitUntil([&] { return port.CTS() && port.DSR() && port.DCD() && port.Ring(); }));
  port.PutString("queued");
  device->Receive(Bytes("unread"));
  ASSERT_TRUE(WaitUntil([&] { return port.GetInBuffUsed() == 6; }));

  port.SetOpen(false);
  EXPECT_FALSE(port.CTS() || port.DSR() || port.DCD() || port.Ring());
  EXPECT_EQ(port.GetInBuffUsed(), 0u);
  EXPECT_EQ(port.GetOutBuffUsed(), 0u);
  EXPECT_EQ(port.GetInBuffFree(), port.InSize());
  EXPECT_EQ(port.GetOutQueCount(), 0);
  EXPECT_FALSE(device->IsOpen());
  EXPECT_EQ(device->Calls().back(), (CallRecord{Call::CloseHandle, 0}));
}

TEST_F(LifecycleTest, DestroyingAnOpenPortClosesItFirst) {
  Events events;
  {
    TCommPort owned(nullptr);
    events.Attach(owned);
    owned.SetComNumber(kCom);
    owned.SetOpen(true);
    ASSERT_TRUE(device->IsOpen());
  }
  EXPECT_EQ(events.log, (std::vector<std::string>{"open", "close"}));
  EXPECT_FALSE(device->IsOpen());
}

TEST_F(LifecycleTest, OwnerDestroysItsPort) {
  {
    TComponent form(nullptr);
    auto* owned = new TCommPort(&form);
    owned->SetComNumber(kCom);
    owned->SetOpen(true);
    ASSERT_TRUE(device->IsOpen());
  }
  EXPECT_FALSE(device->IsOpen());
}

TEST_F(LifecycleTest, RingSizesOfZeroOpenButHoldNothing) {
  port.SetIBuffSize(0);
  port.SetOBuffSize(0);
  port.SetOpen(true);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.PutString("abc"), 0u);
  char buffer[4];
  EXPECT_EQ(port.GetBlock(buffer, 4), 0u);
  EXPECT_EQ(port.GetInBuffFree(), 0u);
  device->Receive(Bytes("x"));
  port.SetOpen(false);
  EXPECT_EQ(port.XoffLim(), 0);
}

TEST_F(LifecycleTest, HugeRingSizeFailsTheOpenCleanly) {
  for (unsigned long huge : {TCommPort::kMaxRingSize + 1, 1ul << 40, ~0ul}) {
    port.SetIBuffSize(huge);
    port.SetOpen(true);
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(device->CountCalls(Call::CreateFile), 0u);
    port.SetIBuffSize(2048);
    port.SetOBuffSize(huge);
    port.SetOpen(true);
    EXPECT_FALSE(port.Open());
    port.SetOBuffSize(4096);
  }
  port.SetOpen(true);
  EXPECT_TRUE(port.Open());
}

// Counts the requests that threads queue for this thread to run, while it
// runs none of them.
class PendingRequests {
 public:
  PendingRequests() {
    TThread::SetWakeMainThreadHook([this] {
      {
        std::lock_guard lock(mutex_);
        ++count_;
      }
      changed_.notify_all();
    });
  }
  ~PendingRequests() { TThread::SetWakeMainThreadHook(nullptr); }
  PendingRequests(const PendingRequests&) = delete;
  PendingRequests& operator=(const PendingRequests&) = delete;

  void WaitFor(int count) {
    const test_support::Deadline deadline("the wait for queued notifications", std::chrono::seconds(30));
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A handler that runs inside the close (its last OnDataReceived) may set a
// ring size and use the ring: the rings of the closing port stay as they are,
// and the size applies from the next open.
TEST_F(LifecycleTest, RingSizeSetDuringTheCloseAppliesAtTheNextOpen) {
  port.SetOBuffSize(16);
  bool closing = false, resized = false;
  port.OnDataReceived = [&](TObject*, win::DWORD) {
    if (!closing || resized) return;
    resized = true;
    port.SetOBuffSize(64);
    port.PutString("forty bytes of text that the old ring ca");
  };
  // A byte arrives and nothing serves the notifications it causes, so each
  // notification thread waits with one request: once two are queued, the
  // data notification is among them and the close runs it.
  PendingRequests pending;
  port.SetOpen(true);
  device->Receive(Bytes("x"));
  pending.WaitFor(2);
  closing = true;
  port.SetOpen(false);
  ASSERT_TRUE(resized);
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.OutSize(), 64u);
  port.SetOpen(true);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.GetOutBuffFree(), 64u);
  EXPECT_EQ(device->OutQueueSize(), 64u);
}

// The warning of an invalid bits combination runs a nested event loop inside
// the open, where a handler may set a ring size or open the port again.
TEST_F(LifecycleTest, OpenReenteredFromTheBitsWarningChangesNothingUnderway) {
  port.SetIBuffSize(16);
  port.SetStopBits(sb1_5);
  int warnings = 0;
  const fw::MessageBoxHandler previous = fw::Application().SetHandler(
      fw::MessageBoxHandler{[&](const std::string&, const std::string&, unsigned) {
                              if (++warnings == 1) {
                                port.SetIBuffSize(64);
                                port.SetOpen(true);
                              }
                              return 1;
                            },
                            nullptr});
  port.SetOpen(true);
  fw::Application().SetHandler(previous);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(device->CountCalls(Call::CreateFile), 1u);
  EXPECT_EQ(port.InSize(), 64u);
  // The running port keeps its 16-byte ring: bytes across its end land inside it.
  device->Receive(Bytes("0123456789"));
  EXPECT_EQ(Collect(10), "0123456789");
  device->Receive(Bytes("abcdefghijklmnop"));
  EXPECT_EQ(Collect(16), "abcdefghijklmnop");
  port.SetOpen(false);
  port.SetOpen(true);
  EXPECT_EQ(port.GetInBuffFree(), 64u);
}

// A thread that cannot be created fails the whole open: the device is
// released, and the threads already started are stopped.
TEST_F(LifecycleTest, OpenThatCannotStartAThreadLeavesNothingBehind) {
  for (int refused = 1; refused <= 5; ++refused) {
    SCOPED_TRACE(refused);
    {
      const std::size_t handlesBefore = win::detail::OpenHandleCount();
      const fw::fake::ThreadStartRefusal refusal(refused);
      port.SetOpen(true);
      EXPECT_FALSE(port.Open());
      EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_ENOUGH_MEMORY);
      EXPECT_FALSE(device->IsOpen());
      EXPECT_EQ(win::detail::OpenHandleCount(), handlesBefore) << "events or the device left open";
    }
    port.SetOpen(true);
    EXPECT_TRUE(port.Open());
    port.SetOpen(false);
  }
  // The destructor of a port whose open failed must not wait for anything.
  auto failed = std::make_unique<TCommPort>(nullptr);
  failed->SetComNumber(kCom);
  {
    const fw::fake::ThreadStartRefusal refusal(3);
    failed->SetOpen(true);
  }
  EXPECT_FALSE(failed->Open());
  const test_support::Deadline deadline("the destructor of a port whose open failed",
                                        std::chrono::seconds(20));
  failed.reset();
}

}  // namespace
}  // namespace commport_test
