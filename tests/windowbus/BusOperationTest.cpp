// A window's bus operation over a simulated bus: the port it opens and
// always releases, the error of a port that did not open, and the stop.

#include "windowbus/BusOperation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "busproto/Exchange.h"
#include "platform/oscalls/Types.h"
#include "testing/HookedSleeper.h"
#include "testing/RecordingSleeper.h"
#include "testing/SimulatedBus.h"

namespace windowbus {
namespace {

using ::testing::ElementsAre;

// Keeps only the names of the link calls, in order, so that ElementsAre can match the sequence.
std::vector<std::string> CallsOf(const meter::SimulatedBus& bus) {
  std::vector<std::string> calls;
  for (const meter::LinkCall& call : bus.Calls()) calls.push_back(call.what);
  return calls;
}

class BusOperationTest : public ::testing::Test {
 protected:
  // Probes every address, as a search does.
  void Search() {
    // Every address from 0 to 255 is probed with register 1 and the search timing. The count goes
    // up only after an exchange returns.
    for (int address = 0; address <= 255; ++address) {
      state.FAddress = address;
      state.FRegister = 1;
      busproto::BusExchange(state, bus, operation.Sleeper(), busproto::kSearchTiming, 0, {});
      ++probed;
    }
  }
  // Members start in the order they are declared. The recorder comes first because the hooked
  // sleeper and the bus's clock are built on it. The bus and sleeper come before the operation,
  // which holds them both.
  busproto::RecordingSleeper recorder;
  busproto::HookedSleeper sleeper{recorder};
  meter::SimulatedBus bus{recorder.Clock()};
  int wakes = 0;
  // Each call to this wake callback is counted, so a test can see how often the operation was
  // woken.
  BusOperation operation{bus, sleeper, [this] { ++wakes; }};
  busproto::ExchangeState state;
  int probed = 0;
};

TEST_F(BusOperationTest, APortThatDoesNotOpenReturnsItsErrorAndRunsNothing) {
  for (const std::uint32_t refusal :
       {win::ERROR_ACCESS_DENIED, win::ERROR_SHARING_VIOLATION, win::ERROR_FILE_NOT_FOUND}) {
    // The call list is cleared so that each refusal is checked against its own calls only.
    bus.ClearCalls();
    bus.SetOpenRefusal(refusal);
    bool ran = false;
    EXPECT_EQ(operation.RunOnPort(2, [&] { ran = true; }), refusal);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(operation.Busy());
    EXPECT_THAT(CallsOf(bus), ElementsAre("com 2", "open refused"));
    EXPECT_EQ(sleeper.sleeps, 0);
  }
}

TEST_F(BusOperationTest, TheWorkRunsOnTheOpenPortWhichIsClosedAfterwards) {
  bool sawOpen = false;
  EXPECT_EQ(operation.RunOnPort(1, [&] { sawOpen = bus.Open() && operation.Busy(); }), 0u);
  EXPECT_TRUE(sawOpen);
  EXPECT_FALSE(operation.Busy());
  EXPECT_THAT(CallsOf(bus), ElementsAre("com 1", "open", "close"));
}

TEST_F(BusOperationTest, AStopEndsTheOperationAtItsNextSleepWithThePortReleased) {
  sleeper.beforeSleep = [&](long n) {
    // With 203 sleeps in all, the 21st probe never finishes. The count of probes stays at 20.
    if (n == 20 * 10 + 3) operation.RequestStop();  // ten sleeps a probe: in the 21st, RTS on
  };
  EXPECT_EQ(operation.RunOnPort(1, [&] { Search(); }), 0u);
  EXPECT_EQ(probed, 20);
  // One stop request wakes the operation exactly once.
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(operation.StopRequested());
  EXPECT_FALSE(operation.Busy());
  EXPECT_FALSE(bus.Open());
  EXPECT_FALSE(bus.RtsOnLine());
  const std::vector<std::string> calls = CallsOf(bus);
  // RTS is dropped before the port is closed, so a stopped operation leaves the line released.
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()), ElementsAre("rts off", "close"));
  EXPECT_EQ(sleeper.sleeps, 20 * 10 + 3);  // no sleep after the stop

  sleeper.beforeSleep = nullptr;  // the next operation runs in full
  // The earlier stop does not carry over: a new run probes all 256 addresses.
  EXPECT_EQ(operation.RunOnPort(1, [&] { Search(); }), 0u);
  EXPECT_EQ(probed, 20 + 256);
}

TEST_F(BusOperationTest, AnErrorInTheWorkReleasesThePortAndGoesOn) {
  // The exception reaches the caller. The port is still closed and RTS turned off on the way out.
  EXPECT_THROW(operation.RunOnPort(1,
                                   [&] {
                                     bus.SetRTS(true);
                                     throw std::runtime_error("conversion");
                                   }),
               std::runtime_error);
  EXPECT_FALSE(bus.Open());
  EXPECT_FALSE(bus.RtsOnLine());
  EXPECT_FALSE(operation.Busy());
}

TEST_F(BusOperationTest, AStopWithNothingRunningIsIgnored) {
  // With no operation running, the request is dropped: it sets no flag and wakes nothing.
  operation.RequestStop();
  EXPECT_FALSE(operation.StopRequested());
  EXPECT_EQ(wakes, 0);
}

}  // namespace
}  // namespace windowbus
