// The read, write and status threads: hardware handshake, failing calls,
// and the stop of each thread, which must never hang a close.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/oscalls/Sync.h"
#include "tests/commport/PortFixture.h"
#include "tests/support/Deadline.h"

namespace commport_test {
namespace {

using WorkerThreadsTest = PortTest;

// Runs `action` on another thread once the close has begun (it sets the
// event mask to 0 first).
class WhenCloseStarts {
 public:
  WhenCloseStarts(win::fake::FakeSerialDevice& device, std::function<void()> action)
      : thread_([&device, action = std::move(action), this] {
          while (!stop_) {
            for (const CallRecord& r : device.Calls()) {
              if (r.call == Call::SetCommMask && r.arg == 0) {
                action();
                return;
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~WhenCloseStarts() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What held output costs in processor time is measured by bench_idle_port.
TEST_F(WorkerThreadsTest, HardwareHandshakeHoldsOutputUntilCtsIsLatched) {
  port.SetComControl(ccHard);
  port.SetOpen(true);
  ASSERT_FALSE(port.CTS());
  port.PutString("held");
  ASSERT_TRUE(WaitUntilAtRest());  // the write thread has looked at the queue
  EXPECT_EQ(device->CountCalls(Call::WriteFile), 0u);
  device->SetModemInputs(win::MS_CTS_ON);
  EXPECT_TRUE(TransmittedIs("held"));
}

// Output queued before the status thread's first look at the modem inputs
// is held (CTS not yet latched); the first latch of CTS on must send it.
TEST_F(WorkerThreadsTest, OutputQueuedBeforeTheFirstLatchLeavesOnceCtsIsLatched) {
  device->SetModemInputs(win::MS_CTS_ON);
  std::atomic<bool> latchHeld{false}, latchReleased{false};
  device->SetCallHook([&](Call call) {
    if (call != Call::GetCommModemStatus || latchReleased) return;
    latchHeld = true;
    while (!latchReleased) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  port.SetComControl(ccHard);
  port.SetOpen(true);
  ASSERT_TRUE(WaitUntil([&] { return latchHeld.load(); }));
  port.PutString("early");
  ASSERT_TRUE(WaitUntilAtRest());  // the write thread went back to its wait
  latchReleased = true;
  EXPECT_TRUE(TransmittedIs("early"));
}

TEST_F(WorkerThreadsTest, SwitchingTheHandshakeOffSendsHeldOutput) {
  port.SetComControl(ccHard);
  OpenAndSettle();
  port.PutString("held");
  ASSERT_TRUE(WaitUntilAtRest());
  ASSERT_EQ(device->CountCalls(Call::WriteFile), 0u);
  port.SetComControl(ccNone);
  EXPECT_TRUE(TransmittedIs("held"));
}

TEST_F(WorkerThreadsTest, HandshakeThatNeverLetsOutputGoDoesNotHoldTheClose) {
  port.SetComControl(ccHard);
  port.SetMonitorEvents({evRxChar});  // CTS is never latched again
  OpenAndSettle();
  port.PutString("never sent");
  device->SetModemInputs(win::MS_CTS_ON);
  {
    test_support::Deadline deadline("the close with output held", std::chrono::seconds(30));
    port.SetOpen(false);
  }
  EXPECT_FALSE(port.Open());
  EXPECT_TRUE(device->Transmitted().empty());
}

TEST_F(WorkerThreadsTest, CloseSendsWhatIsStillQueued) {
  port.SetOBuffSize(8);
  port.SetOpen(true);
  port.PutString("abcdef");
  ASSERT_TRUE(TransmittedIs("abcdef"));
  ASSERT_TRUE(WaitUntil([&] { return port.GetOutBuffUsed() == 0; }));
  device->SetHoldWrites(true);
  port.PutString("ghijk");  // wraps: goes out in two writes
  ASSERT_TRUE(WaitUntil([&] { return device->CountCalls(Call::WriteFile) == 2; }));
  {
    WhenCloseStarts release(*device, [&] { device->SetHoldWrites(false); });
    port.SetOpen(false);
  }
  EXPECT_EQ(Text(device->Transmitted()), "abcdefghijk");
}

TEST_F(WorkerThreadsTest, CloseAbandonsAWriteThatFlowControlHoldsForever) {
  port.SetOpen(true);
  device->SetHoldWrites(true);
  port.PutString("stuck");
  ASSERT_TRUE(WaitUntil([&] { return device->CountCalls(Call::WriteFile) == 1; }));
  port.SetOpen(false);  // waits out the drain budget, then aborts the write
  EXPECT_FALSE(port.Open());
  EXPECT_TRUE(device->Transmitted().empty());
  EXPECT_EQ(ArgsOf(Call::PurgeComm), std::vector<win::DWORD>{win::PURGE_TXABORT | win::PURGE_TXCLEAR});
}

TEST_F(WorkerThreadsTest, CloseAbandonsAPendingWriteAtOnceWhenCtsDropped) {
  port.SetComControl(ccHard);
  device->SetModemInputs(win::MS_CTS_ON);
  port.SetOpen(true);
  ASSERT_TRUE(WaitUntil([&] { return port.CTS(); }));
  device->SetHoldWrites(true);  // the driver holds the write as CTS drops
  port.PutString("stuck");
  ASSERT_TRUE(WaitUntil([&] { return device->CountCalls(Call::WriteFile) == 1; }));
  device->SetModemInputs(0);
  ASSERT_TRUE(WaitUntil([&] { return !port.CTS(); }));
  port.SetOpen(false);
  EXPECT_TRUE(device->Transmitted().empty());
}

TEST_F(WorkerThreadsTest, FailedTransfersAreRepeatedWithoutLosingBytes) {
  port.SetOpen(true);
  device->SetWriteFailures(3);
  port.PutString("out");
  EXPECT_TRUE(TransmittedIs("out"));
  device->SetReadFailures(3);
  device->Receive(Bytes("in"));
  EXPECT_EQ(Collect(2), "in");
}

TEST_F(WorkerThreadsTest, WriteThatKeepsFailingEndsAtTheClose) {
  // Failing writes are retried at a calm pace, not in a busy loop: the writing
  // thread sleeps between two tries. What it has slept, at each try:
  std::mutex sleptLock;
  std::vector<std::uint64_t> slept;
  const auto tries = [&] {
    const std::lock_guard lock(sleptLock);
    return slept.size();
  };
  device->SetCallHook([&](Call call) {
    if (call != Call::WriteFile) return;
    const std::lock_guard lock(sleptLock);
    slept.push_back(win::detail::SleptByThisThread());
  });
  port.SetOpen(true);
  device->SetWriteFailures(1 << 30);
  port.PutString("lost");
  ASSERT_TRUE(WaitUntil([&] { return tries() >= 4; }));
  port.SetOpen(false);
  EXPECT_FALSE(port.Open());
  std::uint64_t shortestPause = UINT64_MAX;
  for (std::size_t i = 1; i < slept.size(); ++i)
    shortestPause = std::min(shortestPause, slept[i] - slept[i - 1]);
  EXPECT_GE(shortestPause, 50u) << "over " << slept.size() << " tries";
}

TEST_F(WorkerThreadsTest, DeviceThatVanishesWhileOpenStillCloses) {
  port.SetOpen(true);
  device->Receive(Bytes("abc"));
  ASSERT_TRUE(WaitUntil([&] { return port.GetInBuffUsed() == 3; }));
  device->Vanish();
  port.PutString("into the void");
  port.SetRTS(true);
  EXPECT_FALSE(port.RTS());
  EXPECT_EQ(Collect(3), "abc");  // what was received stays readable
  Pump(std::chrono::milliseconds(100));
  port.SetOpen(false);
  EXPECT_FALSE(port.Open());
  port.SetOpen(true);
  EXPECT_FALSE(port.Open());
}

TEST_F(WorkerThreadsTest, MonitorEventsWithoutRxCharReceiveNothing) {
  port.SetMonitorEvents({evCTS});
  OpenAndSettle();
  EXPECT_EQ(ArgsOf(Call::SetCommMask), std::vector<win::DWORD>{win::EV_CTS});
  device->Receive(Bytes("unseen"));
  // A watched event after the bytes: once it is handled, so is anything the
  // bytes set off.
  const std::size_t waits = device->CountCalls(Call::WaitCommEvent);
  device->SetModemInputs(win::MS_CTS_ON);
  ASSERT_TRUE(WaitUntil([&] { return device->CountCalls(Call::WaitCommEvent) > waits; }));
  ASSERT_TRUE(WaitUntilAtRest());
  EXPECT_EQ(port.GetInBuffUsed(), 0u);
}

TEST_F(WorkerThreadsTest, CloseEndsTheStatusWaitAndStopsEveryThread) {
  port.SetOpen(true);
  ASSERT_TRUE(WaitUntil([&] { return device->CountCalls(Call::WaitCommEvent) >= 1; }));
  for (int cycle = 0; cycle < 3; ++cycle) {
    port.SetOpen(false);
    EXPECT_FALSE(device->IsOpen());
    port.SetOpen(true);
    ASSERT_TRUE(port.Open());
  }
  EXPECT_EQ(ArgsOf(Call::SetCommMask), (std::vector<win::DWORD>{0x1FD, 0, 0x1FD, 0, 0x1FD, 0, 0x1FD}));
}

}  // namespace
}  // namespace commport_test
