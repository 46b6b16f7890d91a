// The handlers that the notification threads run in the GUI thread: what they
// are told, in which order, and closing the port from inside one of them.

#include <stdexcept>

#include "tests/commport/PortFixture.h"

namespace commport_test {
namespace {

using NotificationTest = PortTest;

TEST_F(NotificationTest, AllNineLineEventsRunInTheFixedOrderInOneHandOff) {
  std::vector<std::string> calls;
  TObject* sender = nullptr;
  const auto record = [&](const char* name) {
    return [&, name](TObject* s) {
      calls.push_back(name);
      sender = s;
    };
  };
  port.OnCTSSignal = record("CTS");
  port.OnDCDSignal = record("DCD");
  port.OnDSRSignal = record("DSR");
  port.OnRingSignal = record("Ring");
  port.OnRxDSignal = record("RxD");
  port.OnRxEventSignal = record("RxEvent");
  port.OnTxDSignal = record("TxD");
  port.OnBreakSignal = record("Break");
  port.OnErrorSignal = [&](TObject*, int) { calls.push_back("Error"); };
  port.SetMonitorEvents(TEventStates::FromBits(0x1FF));
  port.SetOpen(true);
  device->RaiseEvents(0x1FF);
  ASSERT_TRUE(WaitUntil([&] { return calls.size() >= 9; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"CTS", "DCD", "DSR", "Ring", "RxD", "RxEvent", "TxD", "Break",
                                             "Error"}));
  EXPECT_EQ(sender, &port);
}

TEST_F(NotificationTest, ErrorSignalCarriesTheLineErrorFlags) {
  std::vector<int> errors;
  port.OnErrorSignal = [&](TObject*, int error) { errors.push_back(error); };
  port.SetIBuffSize(8);  // the driver's input queue too
  port.SetOpen(true);
  device->Receive(std::vector<std::uint8_t>(40, 'x'));  // overflows the driver's queue
  ASSERT_TRUE(WaitUntil([&] { return !errors.empty(); }));
  EXPECT_TRUE(errors.front() & static_cast<int>(win::CE_RXOVER));
  device->RaiseEvents(win::EV_ERR);  // no new line error
  ASSERT_TRUE(WaitUntil([&] { return errors.size() == 2; }));
  EXPECT_EQ(errors.back(), 0);
}

TEST_F(NotificationTest, DataReceivedReportsTheBytesHeldWhenItRuns) {
  std::vector<win::DWORD> counts;
  port.OnDataReceived = [&](TObject*, win::DWORD count) { counts.push_back(count); };
  port.SetOpen(true);
  // Three reads while the GUI thread is busy elsewhere: their signals fold.
  for (const char* part : {"a", "bc", "def"}) {
    const unsigned long before = port.GetInBuffUsed();
    device->Receive(Bytes(part));
    ASSERT_TRUE(WaitUntil([&] { return port.GetInBuffUsed() > before; }, HandOffs::Hold));
  }
  ASSERT_EQ(port.GetInBuffUsed(), 6u);
  ASSERT_TRUE(WaitUntil([&] { return !counts.empty(); }));
  ASSERT_TRUE(WaitUntilAtRest());  // every signal has been handled
  EXPECT_LE(counts.size(), 2u);
  // The close makes one more dispatch with the bytes still unread.
  port.SetOpen(false);
  ASSERT_GE(counts.size(), 2u);
  for (win::DWORD count : counts) EXPECT_EQ(count, 6u);
}

TEST_F(NotificationTest, CloseRunsNoLineHandlerForItsEmptyMask) {
  int signals = 0;
  const auto count = [&](TObject*) { ++signals; };
  port.OnCTSSignal = port.OnDCDSignal = port.OnDSRSignal = port.OnRingSignal = count;
  port.OnRxDSignal = port.OnRxEventSignal = port.OnTxDSignal = port.OnBreakSignal = count;
  port.OnErrorSignal = [&](TObject*, int) { ++signals; };
  port.SetOpen(true);
  port.PutString("x");  // one EV_TXEMPTY
  ASSERT_TRUE(WaitUntil([&] { return signals == 1; }));
  port.SetOpen(false);
  EXPECT_EQ(signals, 1);
}

TEST_F(NotificationTest, HandlerMayCloseThePort) {
  int closes = 0;
  port.OnClose = [&](TObject*) { ++closes; };
  port.OnDataReceived = [&](TObject*, win::DWORD) { port.SetOpen(false); };
  port.SetOpen(true);
  device->Receive(Bytes("bye"));
  ASSERT_TRUE(WaitUntil([&] { return !port.Open(); }));
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(device->IsOpen());

  port.OnDataReceived = nullptr;
  port.SetOpen(true);  // collects the thread that ran the handler
  ASSERT_TRUE(port.Open());
  device->Receive(Bytes("again"));
  EXPECT_EQ(Collect(5), "again");
}

TEST_F(NotificationTest, HandlerMayReopenThePortWithAnotherSize) {
  port.OnTxDSignal = [&](TObject*) {
    port.OnTxDSignal = nullptr;
    port.SetIBuffSize(64);
  };
  port.SetOpen(true);
  port.PutString("x");
  ASSERT_TRUE(WaitUntil([&] { return port.InSize() == 64; }));
  EXPECT_TRUE(port.Open());
  device->Receive(Bytes("still works"));
  EXPECT_EQ(Collect(11), "still works");
}

TEST_F(NotificationTest, HandlerThatThrowsEndsOnlyItsOwnNotifications) {
  int calls = 0;
  port.OnDataReceived = [&](TObject*, win::DWORD) {
    ++calls;
    throw std::runtime_error("handler failed");
  };
  port.SetOpen(true);
  device->Receive(Bytes("a"));
  ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
  device->Receive(Bytes("b"));
  EXPECT_EQ(Collect(2), "ab");  // the port goes on working
  // The close dispatches once more to a data notifier that still runs.
  port.SetOpen(false);
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace commport_test
