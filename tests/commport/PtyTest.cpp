// The real path: a port on a pseudo-terminal, the test at the far end.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "commport/CommPort.h"
#include "tests/support/Deadline.h"
#include "tests/support/PtyPair.h"

namespace commport_test {
namespace {

constexpr int kPtyCom = 47;

// Byte i is i*7 plus i/251, cut to eight bits; for example, i=251 gives 1757+1=1758, which is 222.
// The i/251 term keeps the pattern from repeating every 256 bytes, so a dropped or repeated block
// shows up.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

class PtyTest : public ::testing::Test {
 protected:
  // Every test starts with a usable peer and the port open at 115200 on COM47.
  void SetUp() override {
    ASSERT_TRUE(peer.Ok());
    port.SetComNumber(kPtyCom);
    port.SetBaudRate(cbr115200);
    port.SetOpen(true);
    ASSERT_TRUE(port.Open());
  }

  test_support::PtyPair peer{kPtyCom};
  TCommPort port{nullptr};
};

TEST_F(PtyTest, QueuedBytesArriveInOrderAtTheFarEnd) {
  // The data is more than three output buffers long, so PutBlock takes only part of it at a time.
  // The loop advances by the count it accepted, while the far end already reads on another thread.
  const std::vector<std::uint8_t> sent = Pattern(3 * port.OutSize() + 123);
  auto received = std::async(std::launch::async, [&] { return peer.Receive(sent.size()); });
  std::size_t queued = 0;
  while (queued < sent.size()) {
    queued += port.PutBlock(reinterpret_cast<const char*>(sent.data()) + queued, sent.size() - queued);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(received.get(), sent);
}

TEST_F(PtyTest, BytesFromTheFarEndArriveInOrderThroughGetBlock) {
  // Five input buffers plus 77 bytes go through the ring in 700-byte GetBlock calls. The 20 s
  // limit turns a stall into a failure rather than a hang.
  const std::vector<std::uint8_t> sent = Pattern(5 * port.InSize() + 77);
  auto sending = std::async(std::launch::async, [&] { return peer.SendAll(sent); });
  std::vector<std::uint8_t> got;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < limit) {
    char buffer[700];
    const unsigned long n = port.GetBlock(buffer, sizeof buffer);
    got.insert(got.end(), buffer, buffer + n);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(sending.get());
  EXPECT_EQ(got, sent);
}

TEST_F(PtyTest, FloodWhileTheProgramDoesNotReadLosesNothing) {
  const std::vector<std::uint8_t> sent = Pattern(4 * port.InSize() + 500);
  auto sending = std::async(std::launch::async, [&] { return peer.SendAll(sent); });
  // Ring and driver queue fill up; the rest waits in the terminal.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The test reads nothing until the port reports no free input space, so the remaining bytes must
  // wait upstream instead of being dropped.
  while (port.GetInBuffFree() > 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(port.GetInBuffFree(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and stays full a while
  std::vector<std::uint8_t> got;
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < limit) {
    char buffer[100];
    const unsigned long n = port.GetBlock(buffer, sizeof buffer);
    got.insert(got.end(), buffer, buffer + n);
    // The test sleeps only when a read came back empty, so it drains quickly.
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(sending.get());
  EXPECT_EQ(got, sent);
}

// Bytes are queued both before and after the far end goes away. The close must still return within
// the 30 s deadline.
TEST_F(PtyTest, FarEndHangingUpLeavesAPortThatStillCloses) {
  port.PutString("to nobody");
  peer.HangUp();
  port.PutString("and more");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    test_support::Deadline deadline("the close after a hang-up", std::chrono::seconds(30));
    port.SetOpen(false);
  }
  EXPECT_FALSE(port.Open());
}

TEST_F(PtyTest, BothDirectionsAtOnce) {
  const std::vector<std::uint8_t> out = Pattern(10000);
  // The data coming in is the outgoing pattern reversed. One loop interleaves PutBlock and
  // GetBlock, so the two directions run at the same time.
  const std::vector<std::uint8_t> in(out.rbegin(), out.rend());
  auto received = std::async(std::launch::async, [&] { return peer.Receive(out.size()); });
  auto sending = std::async(std::launch::async, [&] { return peer.SendAll(in); });
  std::size_t queued = 0;
  std::vector<std::uint8_t> got;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((queued < out.size() || got.size() < in.size()) && std::chrono::steady_clock::now() < limit) {
    queued += port.PutBlock(reinterpret_cast<const char*>(out.data()) + queued, out.size() - queued);
    char buffer[512];
    const unsigned long n = port.GetBlock(buffer, sizeof buffer);
    got.insert(got.end(), buffer, buffer + n);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, in);
  EXPECT_EQ(received.get(), out);
  EXPECT_TRUE(sending.get());
  port.SetOpen(false);
  EXPECT_FALSE(port.Open());
}

// While the first port holds COM47, a second port cannot open it. Once the first port closes, the
// second opens.
TEST_F(PtyTest, SecondPortCannotOpenTheSameDevice) {
  TCommPort other(nullptr);
  other.SetComNumber(kPtyCom);
  other.SetOpen(true);
  EXPECT_FALSE(other.Open());
  port.SetOpen(false);
  other.SetOpen(true);
  EXPECT_TRUE(other.Open());
}

}  // namespace
}  // namespace commport_test
