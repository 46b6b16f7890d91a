// One exchange in real time through TCommPort and its threads, over the fake
// serial device with meters on its simulated RS-485 line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "busproto/CommPortLink.h"
#include "busproto/Exchange.h"
#include "busproto/ThreadSleeper.h"
#include "commport/CommPort.h"
#include "meter/DemoMeters.h"
#include "testing/FakeLine.h"
#include "testing/FakeSerial.h"

namespace busproto {
namespace {

using ::testing::ElementsAreArray;

// The meter takes its time, so that a thread woken late on a loaded machine
// still finds RTS off when the answer arrives; the answer wait is far longer.
meter::Meter UnhurriedMeter(std::uint8_t address) {
  meter::Faults f;
  f.lateBy = std::chrono::milliseconds(150);
  return meter::Meter(address, meter::kExampleBytes, f);
}

TEST(ExchangeOnFakeLine, RequestGoesOutWhileRtsIsOnAndTheAnswerIsHeardAfter) {
  const auto device = win::fake::FakeSerialDevice::Install(1);
  meter::FakeLine line(device, {UnhurriedMeter(1)});
  TCommPort port(nullptr);
  port.SetBaudRate(cbr1200);
  CommPortLink link(port);
  ThreadSleeper sleeper;
  link.SetComNumber(1);
  link.SetOpen(true);
  ASSERT_TRUE(link.Open());

  ExchangeState state;
  state.FAddress = 1;
  state.FRegister = 1;
  BusExchange(state, link, sleeper, kPollRegisterTiming);
  EXPECT_EQ(state.FBadAnswer, 0);
  const Frame answer = BuildResponse(1, 0x03, 0xE8);
  EXPECT_THAT(state.FAnswer, ElementsAreArray(answer));
  EXPECT_EQ(line.SentToBus(), std::vector<std::uint8_t>({0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xF8, 0x99}));
  EXPECT_FALSE(device->Rts());

  // Bytes written with RTS off go nowhere: no meter hears them.
  port.PutChar('\x01');
  link.SetOpen(false);
  EXPECT_EQ(line.SentToBus().size(), 8u);
  for (const meter::WireByte& w : line.Wire()) EXPECT_TRUE(w.delivered || (w.fromPc && w.value == 0x01));
}

}  // namespace
}  // namespace busproto
