// Many open/close cycles with traffic in both directions and handlers
// assigned: run under the thread and address sanitizers, this is where races,
// leaks and hangs of the lifecycle show.

#include "tests/commport/PortFixture.h"

namespace commport_test {
namespace {

using StressTest = PortTest;

TEST_F(StressTest, ThousandOpenCloseCyclesWithTrafficBothWays) {
  unsigned long notified = 0;
  port.OnDataReceived = [&](TObject*, win::DWORD count) { notified += count; };
  port.OnTxDSignal = [](TObject*) {};
  port.SetIBuffSize(64);
  port.SetOBuffSize(64);
  // Everything the port sends comes straight back, as from an echoing peer.
  device->SetTransmitHook([this](std::span<const std::uint8_t> block, bool) { device->Receive(block); });

  const std::string message = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int cycle = 0; cycle < 1000; ++cycle) {
    port.SetOpen(true);
    ASSERT_TRUE(port.Open()) << cycle;
    ASSERT_EQ(port.PutString(message.c_str()), message.size());
    if (cycle % 2 == 0) {
      // Half the cycles read the echo back; the others close with traffic in flight.
      ASSERT_EQ(Collect(message.size()), message) << cycle;
    }
    port.SetOpen(false);
  }
  EXPECT_EQ(device->Transmitted().size(), 1000 * message.size());
  EXPECT_GT(notified, 0u);
}

}  // namespace
}  // namespace commport_test
