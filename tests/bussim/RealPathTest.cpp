// Exchanges in real time through TCommPort, its threads and a pseudo-terminal:
// against bussim, and byte for byte as they leave the component.

#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "busproto/CommPortLink.h"
#include "busproto/Exchange.h"
#include "busproto/Frame.h"
#include "busproto/ThreadSleeper.h"
#include "commport/CommPort.h"
#include "tests/support/Bussim.h"
#include "tests/support/PtyPair.h"

namespace {

namespace fs = std::filesystem;
using namespace busproto;
using ::testing::ElementsAre;

// Each test gets its own temporary directory and a port set to 1200 baud with 8 data bits.
// TearDown closes the link and clears the COM1 redirection so no later test inherits it.
class RealPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bussim-realpath-XXXXXX";
    dir = ::mkdtemp(pattern);
    port.SetBaudRate(cbr1200);
    port.SetDataBits(8);
  }
  void TearDown() override {
    // The link is closed before the directory goes, so no handle stays on the pty link inside it.
    link.SetOpen(false);
    ::unsetenv("COMPORT_COM1");
    fs::remove_all(dir);
  }

  // Only the address and register change between calls, so one ExchangeState can serve a run of
  // exchanges. Success means BusExchange left no fault bits in FBadAnswer.
  bool Exchange(std::int32_t address, std::int32_t reg, const ExchangeTiming& timing, std::int32_t data = 0) {
    state.FAddress = address;
    state.FRegister = reg;
    state.FBadAnswer = 0;  // the poll keeps it across its exchanges: start each afresh
    BusExchange(state, link, sleeper, timing, data);
    return state.FBadAnswer == 0;
  }
  // The fixed answer array is copied into a vector so the matchers can compare it.
  std::vector<std::uint8_t> Answer() const { return {std::begin(state.FAnswer), std::end(state.FAnswer)}; }

  fs::path dir;
  // The port is declared before the link that holds a reference to it: it is built first and
  // destroyed last.
  TCommPort port{nullptr};
  CommPortLink link{port};
  ThreadSleeper sleeper;
  ExchangeState state;
};

TEST_F(RealPath, ProbeAndPollRegisterAgainstBussim) {
  const fs::path com1 = dir / "com1";
  // No device file is given, so bussim serves its default meters.
  test_support::Bussim sim({"--link", com1.string()});
  ASSERT_TRUE(sim.WaitUntilServing()) << sim.Messages();
  ::setenv("COMPORT_COM1", com1.c_str(), 1);
  link.SetComNumber(1);
  link.SetOpen(true);
  ASSERT_TRUE(link.Open());

  EXPECT_TRUE(Exchange(1, kProbeRegister, kSearchTiming));
  EXPECT_EQ(Answer(), std::vector<std::uint8_t>({0x01, 0x03, 0x01, 0x03, 0xE8, 0x00, 0x9C, 0xBB}));
  EXPECT_FALSE(Exchange(2, kProbeRegister, kSearchTiming));  // nobody there
  // After an exchange that fails, FAnswer reads as all zeros.
  EXPECT_THAT(Answer(), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_TRUE(Exchange(1, 3, kPollRegisterTiming));
  EXPECT_EQ(state.FAnswer[3], 0x30);  // b4 high, b3 low
  EXPECT_EQ(state.FAnswer[4], 0x39);

  // Every operation closes the port and opens it again.
  link.SetOpen(false);
  link.SetComNumber(1);
  link.SetOpen(true);
  ASSERT_TRUE(link.Open());
  // After the reopen, a discovery exchange to address 7 gets a sound answer from the default
  // meters.
  EXPECT_TRUE(Exchange(7, kProbeRegister, kDiscoveryTiming));
}

TEST_F(RealPath, DiscoveryAndAddressChangeFramesLeaveByteForByte) {
  test_support::PtyPair pty(1);
  ASSERT_TRUE(pty.Ok());

  link.SetComNumber(1);
  link.SetOpen(true);
  ASSERT_TRUE(link.Open());
  // Nothing answers on this pty, so every exchange fails, but each request frame still leaves the
  // port.
  EXPECT_FALSE(Exchange(1, kProbeRegister, kDiscoveryTiming));
  EXPECT_FALSE(Exchange(0, kProbeRegister, kDiscoveryTiming));
  EXPECT_FALSE(Exchange(1, kAddressChangeRegister, kAddressChangeTiming, 5));
  link.SetOpen(false);

  // 24 bytes are the three 8-byte request frames, in the order they were sent.
  const std::vector<std::uint8_t> sent = pty.Receive(24);
  EXPECT_THAT(sent, ElementsAre(0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xF8, 0x99,  //
                                0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x9A,  //
                                0x01, 0x03, 0x00, 0x0D, 0x05, 0x01, 0xE6, 0x69));
}

}  // namespace
