// The caller's side of the rings on a running port: what is queued reaches
// the device in order, what the device receives comes out in order, across
// the wrap and at the full and empty limits.

#include <atomic>

#include "tests/commport/PortFixture.h"

namespace commport_test {
namespace {

class BufferedIoTest : public PortTest {
 protected:
  void OpenWithRings(unsigned long inSize, unsigned long outSize) {
    port.SetIBuffSize(inSize);
    port.SetOBuffSize(outSize);
    port.SetOpen(true);
    ASSERT_TRUE(port.Open());
  }
  bool OutputDrained() {
    return WaitUntil([&] { return port.GetOutBuffUsed() == 0; });
  }
};

TEST_F(BufferedIoTest, ClosedPortQueuesAndHandsOutNothing) {
  EXPECT_EQ(port.PutBlock("abc", 3), 0u);
  EXPECT_EQ(port.PutChar('a'), 0u);
  EXPECT_EQ(port.PutString("abc"), 0u);
  char buffer[4] = {'?'};
  EXPECT_EQ(port.GetBlock(buffer, 4), 0u);
  EXPECT_EQ(port.GetChar(), 0);
  EXPECT_FALSE(port.CharReady());
  EXPECT_EQ(port.GetOutBuffFree(), 4096u);
  EXPECT_EQ(port.GetInBuffFree(), 2048u);
  EXPECT_EQ(port.GetOutQueCount(), 0);
  port.FlushInBuffer();
  port.FlushOutBuffer();
  EXPECT_EQ(port.GetInBuffUsed() + port.GetOutBuffUsed(), 0u);
}

TEST_F(BufferedIoTest, PutBlockAcceptsOnlyTheFreeSpace) {
  OpenWithRings(2048, 8);
  device->SetHoldWrites(true);
  EXPECT_EQ(port.PutBlock("0123456789", 10), 8u);
  EXPECT_EQ(port.PutBlock("x", 1), 0u);  // full
  EXPECT_EQ(port.GetOutBuffFree(), 0u);
  device->SetHoldWrites(false);
  EXPECT_TRUE(TransmittedIs("01234567"));
  EXPECT_TRUE(OutputDrained());
  EXPECT_EQ(port.GetOutBuffFree(), 8u);
}

TEST_F(BufferedIoTest, OutputAcrossTheRingEndGoesOutInTwoWritesInOrder) {
  OpenWithRings(2048, 8);
  ASSERT_EQ(port.PutString("abcdef"), 6u);
  ASSERT_TRUE(TransmittedIs("abcdef"));
  ASSERT_TRUE(OutputDrained());
  device->ClearCalls();
  device->SetHoldWrites(true);               // let the whole block be queued before sending
  EXPECT_EQ(port.PutBlock("ghijk", 5), 5u);  // 2 bytes at the end, 3 at the start
  device->SetHoldWrites(false);
  EXPECT_TRUE(TransmittedIs("abcdefghijk"));
  ASSERT_TRUE(OutputDrained());
  EXPECT_EQ(ArgsOf(Call::WriteFile), (std::vector<win::DWORD>{2, 3}));
}

TEST_F(BufferedIoTest, InputAcrossTheRingEndComesOutInArrivalOrder) {
  OpenWithRings(2048, 4096);
  device->Receive(std::vector<std::uint8_t>(2000, 'x'));
  ASSERT_EQ(Collect(2000), std::string(2000, 'x'));
  device->ClearCalls();

  std::vector<std::uint8_t> hundred(100);
  for (std::size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<std::uint8_t>(i);
  device->Receive(hundred);
  ASSERT_TRUE(WaitUntil([&] { return port.GetInBuffUsed() == 100; }));
  EXPECT_EQ(ArgsOf(Call::ReadFile), (std::vector<win::DWORD>{48, 52}));

  char out[200];
  EXPECT_EQ(port.GetBlock(out, sizeof out), 100u);  // more asked than held
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 100), hundred);
  EXPECT_EQ(port.GetBlock(out, sizeof out), 0u);
}

TEST_F(BufferedIoTest, FullInputRingLeavesTheRestInTheDriverUntilSpaceIsFreed) {
  OpenWithRings(8, 4096);
  device->Receive(Bytes("01234567"));
  ASSERT_TRUE(WaitUntil([&] { return port.GetInBuffUsed() == 8; }));
  device->Receive(Bytes("89ABCDEF"));  // waits in the driver's queue of 8

  // A full ring sends the read thread back to its wait: no polling meanwhile.
  ASSERT_TRUE(WaitUntilAtRest());

  char out[4];
  ASSERT_EQ(port.GetBlock(out, 4), 4u);
  EXPECT_EQ(std::string(out, 4), "0123");
  EXPECT_EQ(Collect(12), "456789ABCDEF");
}

TEST_F(BufferedIoTest, GetBlockOfNothingStillWakesTheReadThread) {
  OpenWithRings(8, 4096);
  device->Receive(Bytes("0123456789"));
  ASSERT_TRUE(WaitUntil([&] { return port.GetInBuffUsed() == 8; }));
  const std::size_t queries = device->CountCalls(Call::ClearCommError);
  char out[1];
  EXPECT_EQ(port.GetBlock(out, 0), 0u);
  EXPECT_EQ(port.GetInBuffUsed(), 8u);
  EXPECT_TRUE(WaitUntil([&] { return device->CountCalls(Call::ClearCommError) > queries; }));
}

TEST_F(BufferedIoTest, SingleBytesAndStrings) {
  OpenWithRings(2048, 4096);
  EXPECT_EQ(port.GetChar(), 0);
  EXPECT_FALSE(port.CharReady());
  EXPECT_EQ(port.PutString(""), 0u);
  EXPECT_EQ(port.GetOutBuffUsed(), 0u);
  EXPECT_EQ(port.PutString("abc"), 3u);
  EXPECT_EQ(port.PutChar('\0'), 1u);
  EXPECT_TRUE(TransmittedIs(std::string("abc\0", 4)));

  device->Receive(std::vector<std::uint8_t>{0x00, 0xFF});
  ASSERT_TRUE(WaitUntil([&] { return port.GetInBuffUsed() == 2; }));
  EXPECT_TRUE(port.CharReady());
  EXPECT_EQ(port.GetChar(), 0);  // a received zero byte
  EXPECT_EQ(static_cast<unsigned char>(port.GetChar()), 0xFF);
  EXPECT_FALSE(port.CharReady());
}

TEST_F(BufferedIoTest, FlushInBufferEmptiesDriverAndRingAndKeepsTheRingUsable) {
  OpenWithRings(8, 4096);
  device->Receive(Bytes("0123456789"));
  ASSERT_TRUE(WaitUntil([&] { return port.GetInBuffUsed() == 8; }));
  device->ClearCalls();
  port.FlushInBuffer();
  EXPECT_EQ(ArgsOf(Call::PurgeComm), std::vector<win::DWORD>{win::PURGE_RXABORT | win::PURGE_RXCLEAR});
  EXPECT_EQ(port.GetInBuffUsed(), 0u);
  EXPECT_EQ(port.GetInBuffFree(), 8u);
  device->Receive(Bytes("fresh"));
  EXPECT_EQ(Collect(5), "fresh");
}

// A flush whose purge falls between the read thread's look at the driver's
// queue and its read: the read must not go on waiting for the purged bytes,
// or a short answer after the flush would sit unseen in it.
TEST_F(BufferedIoTest, ReadPlannedBeforeAFlushDoesNotHideLaterBytes) {
  OpenWithRings(2048, 4096);
  std::atomic<bool> readHeld{false}, flushed{false};
  device->SetCallHook([&](Call call) {
    if (call != Call::ReadFile || flushed) return;
    readHeld = true;
    while (!flushed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  device->Receive(Bytes("stale bytes before the request"));
  ASSERT_TRUE(WaitUntil([&] { return readHeld.load(); }));
  port.FlushInBuffer();
  flushed = true;
  ASSERT_TRUE(WaitUntilAtRest());  // the read has gone on, and waits
  device->Receive(Bytes("short"));
  EXPECT_EQ(Collect(5), "short");
}

TEST_F(BufferedIoTest, FlushOutBufferDropsQueuedAndPendingOutput) {
  OpenWithRings(2048, 16);
  device->SetHoldWrites(true);
  port.PutString("stale");
  ASSERT_TRUE(WaitUntil([&] { return device->CountCalls(Call::WriteFile) == 1; }));
  EXPECT_EQ(port.GetOutQueCount(), 5);  // held in the driver
  port.FlushOutBuffer();
  EXPECT_EQ(port.GetOutBuffUsed(), 0u);
  EXPECT_EQ(port.GetOutBuffFree(), 16u);
  device->SetHoldWrites(false);
  port.PutString("new");
  EXPECT_TRUE(TransmittedIs("new"));
  EXPECT_TRUE(OutputDrained());
  EXPECT_EQ(port.GetOutBuffFree(), 16u);
}

// A flush can fall between a write that the device has completed and the
// write thread's booking of it: here the held write completes in the test's
// thread, which flushes and queues again before the write thread wakes up.
// The late booking must not take the new bytes off the ring.
TEST_F(BufferedIoTest, FlushBetweenAWriteAndItsBookingLosesNoLaterByte) {
  OpenWithRings(2048, 16);
  for (int round = 0; round < 20; ++round) {
    const std::size_t before = device->Transmitted().size();
    const std::size_t writes = device->CountCalls(Call::WriteFile);
    device->SetHoldWrites(true);
    port.PutString("ABCD");
    ASSERT_TRUE(WaitUntil([&] { return device->CountCalls(Call::WriteFile) > writes; }));
    device->SetHoldWrites(false);
    port.FlushOutBuffer();
    port.PutString("XY");
    const auto sentSince = [&] {
      const std::vector<std::uint8_t> all = device->Transmitted();
      return Text({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()});
    };
    ASSERT_TRUE(WaitUntil([&] { return sentSince().ends_with("XY"); })) << round << ": " << sentSince();
    ASSERT_TRUE(WaitUntil([&] { return port.GetOutBuffUsed() == 0; })) << round;
    // The held write went out; the flush dropped only what was still queued.
    const std::string sent = sentSince();
    EXPECT_TRUE(sent == "ABCDXY" || sent == "ABXY") << round << ": " << sent;
    ASSERT_EQ(port.GetOutBuffFree(), 16u) << round;
  }
}

}  // namespace
}  // namespace commport_test
