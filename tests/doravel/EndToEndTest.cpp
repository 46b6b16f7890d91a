// The program's own window and port component against bussim on a
// pseudo-terminal, in real time: an address change from 1 to 5, then the
// meter answers at 5.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "busproto/CommPortLink.h"
#include "busproto/Exchange.h"
#include "busproto/ThreadSleeper.h"
#include "doravel/Form1.h"
#include "tests/support/Bussim.h"

namespace doravel::testing {
namespace {

using ::testing::HasSubstr;

TEST(DoravelEndToEnd, MeterTakesItsNewAddressThroughTheRealPort) {
  test_support::BusDirectory directory("1 dn=7\n");
  const auto log = directory.File("frames.log");
  const auto bussim = directory.Start({"--log", log.string()});
  ASSERT_TRUE(bussim->WaitFor("addresses 1")) << bussim->Messages();

  TForm1 form;
  form.Edit1->setText("1");
  form.Edit2->setText("5");
  form.Button2Click(form.Button2);
  EXPECT_EQ(form.Edit1->text(), "5");
  EXPECT_FALSE(form.CommPort1->Open());

  // The meter answers at 5 now: one probe through the same component.
  busproto::CommPortLink port(*form.CommPort1);
  busproto::ThreadSleeper sleeper;
  port.SetComNumber(1);
  port.SetOpen(true);
  ASSERT_TRUE(port.Open());
  busproto::ExchangeState probe;
  probe.FAddress = 5;
  probe.FRegister = busproto::kProbeRegister;
  busproto::BusExchange(probe, port, sleeper, busproto::kDiscoveryTiming);
  port.SetOpen(false);
  EXPECT_EQ(probe.FBadAnswer, 0);

  const std::string frames = test_support::ReadText(log);
  EXPECT_THAT(frames, HasSubstr("heard    01 03 00 0D 05 01 E6 69"));
  EXPECT_THAT(frames, HasSubstr("meter 1 moves to address 5"));
  EXPECT_THAT(frames, HasSubstr("answered 05 03 01 00 05 00"));
  EXPECT_THAT(frames, HasSubstr("heard    05 03 00 01 00 01"));
}

}  // namespace
}  // namespace doravel::testing
