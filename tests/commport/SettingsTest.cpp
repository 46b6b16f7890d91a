// Line settings: stored values, their adjustments, the warning, and how each
// reaches the device control block.

#include <memory>

#include "busproto/BusPort.h"
#include "tests/commport/PortFixture.h"

namespace commport_test {
namespace {

using fw::fake::ShownMessage;

// The caption and flags that the stop-bit warning below must carry; the flags are compared as
// given.
constexpr const char* kCaption = "COM port warning";
constexpr unsigned kWarningFlags = 0x30;
const std::string k5With2 = "Invalid combination (5 data bits with 2 stop bits)";
const std::string kMoreWith15 = "Invalid combination (6,7 or 8 data bits with 1.5 stop bits)";

using SettingsTest = PortTest;

TEST_F(SettingsTest, ConstructorValues) {
  // A port built here, apart from the fixture's port, shows the values before any setter has run.
  TCommPort fresh(nullptr);
  EXPECT_EQ(fresh.ComNumber(), 2);
  EXPECT_FALSE(fresh.Open());
  EXPECT_EQ(fresh.BaudRate(), cbr9600);
  EXPECT_EQ(fresh.GetBaud(), 9600);
  EXPECT_EQ(fresh.Parity(), paNone);
  EXPECT_EQ(fresh.StopBits(), sb1_0);
  EXPECT_EQ(fresh.DataBits(), 8);
  EXPECT_EQ(fresh.Control(), ccNone);
  EXPECT_EQ(fresh.MonitorEvents().Bits(), 0x1FD);  // all but evRxEventChar
  EXPECT_EQ(fresh.XonLim(), 0);
  EXPECT_EQ(fresh.XoffLim(), 1024);
  EXPECT_EQ(fresh.XonChar(), 17);
  EXPECT_EQ(fresh.XoffChar(), 19);
  EXPECT_EQ(fresh.EventChar(), 0);
  EXPECT_EQ(fresh.InSize(), 2048u);
  EXPECT_EQ(fresh.OutSize(), 4096u);
  EXPECT_FALSE(fresh.DTR() || fresh.RTS() || fresh.CTS() || fresh.DSR() || fresh.DCD() || fresh.Ring());
}

TEST_F(SettingsTest, DataBitsOutside5To8BecomeEight) {
  // Every value outside 5 to 8 is stored as 8, including 0 and the largest unsigned short; 5 to 8
  // are kept as given.
  const std::pair<unsigned short, unsigned short> cases[] = {{4, 8}, {9, 8}, {0, 8}, {65535, 8},
                                                             {5, 5}, {6, 6}, {7, 7}, {8, 8}};
  for (const auto& [given, stored] : cases) {
    port.SetDataBits(given);
    EXPECT_EQ(port.DataBits(), stored) << given;
  }
}

TEST_F(SettingsTest, BaudAcceptsExactlyTheTableRates) {
  port.SetBaud(56000);
  EXPECT_EQ(port.BaudRate(), cbr56000);
  port.SetBaudRate(cbr128000);
  EXPECT_EQ(port.GetBaud(), 128000);

  port.SetOpen(true);
  ASSERT_TRUE(port.Open());
  device->ClearCalls();
  // None of these is a table rate: 0, a negative rate and a rate one above 9600 all leave the
  // stored rate. On an open port they also make no Get or SetCommState call.
  for (int wrong : {1234, 0, -9600, 9601}) port.SetBaud(wrong);
  EXPECT_EQ(port.BaudRate(), cbr128000);
  EXPECT_EQ(device->CountCalls(Call::GetCommState) + device->CountCalls(Call::SetCommState), 0u);

  port.SetBaud(1200);
  EXPECT_EQ(port.BaudRate(), cbr1200);
  // A table rate set on an open port reaches the device's control block at once.
  EXPECT_EQ(device->State().BaudRate, 1200u);
}

TEST_F(SettingsTest, WarningForInvalidDataAndStopBitCombinations) {
  struct Case {
    unsigned short dataBits;
    TStopBits stopBits;
    std::string text;  // empty: no warning
  };
  const Case cases[] = {
      {8, sb1_5, kMoreWith15}, {6, sb1_5, kMoreWith15}, {5, sb1_5, ""},
      {5, sb2_0, k5With2},     {8, sb2_0, ""},          {8, sb1_0, ""},
  };
  // The whole table runs on a closed port and again on an open one, and the warning is expected in
  // both.
  for (bool open : {false, true}) {
    port.SetOpen(open);
    for (const Case& c : cases) {
      // Putting the stop bits back to 1 first means the SetDataBits call never warns by itself.
      // Only the SetStopBits call below is counted.
      port.SetStopBits(sb1_0);
      port.SetDataBits(c.dataBits);
      const std::size_t before = shown.Messages().size();
      port.SetStopBits(c.stopBits);
      const std::vector<ShownMessage> messages = shown.Messages();
      // Only messages shown since before this SetStopBits call count, so a warning from an earlier
      // row is not counted twice.
      ASSERT_EQ(messages.size() - before, c.text.empty() ? 0u : 1u) << c.dataBits << " " << int{c.stopBits};
      if (!c.text.empty()) {
        EXPECT_EQ(messages.back(), (ShownMessage{c.text, kCaption, kWarningFlags}));
      }
      // The warning refuses nothing.
      EXPECT_EQ(port.StopBits(), c.stopBits);
      EXPECT_EQ(port.DataBits(), c.dataBits);
    }
  }
}

TEST_F(SettingsTest, XoffLimitIsCappedByTheInputSize) {
  // The default input size is 2048, so 5000 is cut to 2048. After the input size grows to 100000,
  // 65535 is kept; at size 100, 1024 is cut to 100.
  port.SetXoffLim(5000);
  EXPECT_EQ(port.XoffLim(), 2048);
  port.SetXoffLim(1024);
  EXPECT_EQ(port.XoffLim(), 1024);
  port.SetIBuffSize(100000);
  port.SetXoffLim(65535);
  EXPECT_EQ(port.XoffLim(), 65535);
  port.SetIBuffSize(100);
  port.SetXoffLim(1024);
  EXPECT_EQ(port.XoffLim(), 100);
}

TEST_F(SettingsTest, XoffLimitIsCappedAgainAtOpenWithTheNewInputSize) {
  // The limit is set while the input size is still 2048. Shrinking the input size afterwards is
  // expected to cut the limit when the port opens, both the stored value and the one in the
  // device's block.
  port.SetXoffLim(1024);
  port.SetIBuffSize(512);
  port.SetOpen(true);
  EXPECT_EQ(port.XoffLim(), 512);
  EXPECT_EQ(device->State().XoffLim, 512);
}

TEST_F(SettingsTest, ControlWritesTheWholeFlagsWord) {
  port.SetOpen(true);
  ASSERT_TRUE(port.Open());
  const std::pair<TComControl, win::DWORD> cases[] = {
      {ccSoft, 0x1311}, {ccNone, 0x0001}, {ccHard, 0x202D}, {ccNone, 0x0001}};
  for (const auto& [control, flags] : cases) {
    port.SetComControl(control);
    EXPECT_EQ(device->State().Flags, flags) << int{control};
  }
}

TEST_F(SettingsTest, EachSetterOnAnOpenPortMakesOneGetSetPair) {
  port.SetOpen(true);
  ASSERT_TRUE(port.Open());
  const std::function<void()> setters[] = {
      [&] { port.SetBaudRate(cbr2400); },  [&] { port.SetParity(paEven); },
      [&] { port.SetStopBits(sb2_0); },    [&] { port.SetDataBits(7); },
      [&] { port.SetComControl(ccSoft); }, [&] { port.SetXonLim(10); },
      [&] { port.SetXoffLim(20); },        [&] { port.SetXonChar(1); },
      [&] { port.SetXoffChar(2); },        [&] { port.SetEventChar('\n'); },
  };
  for (const auto& set : setters) {
    // Each setter starts from an empty call log, so exactly one read and one write of the control
    // block is counted for it.
    device->ClearCalls();
    set();
    const std::vector<win::DWORD> gets = ArgsOf(Call::GetCommState);
    const std::vector<win::DWORD> sets = ArgsOf(Call::SetCommState);
    EXPECT_EQ(gets.size(), 1u);
    EXPECT_EQ(sets.size(), 1u);
  }
  // The final block holds the value from every setter, so no later write undid an earlier one.
  const win::DCB dcb = device->State();
  EXPECT_EQ(dcb.BaudRate, 2400u);
  EXPECT_EQ(dcb.Parity, win::EVENPARITY);
  EXPECT_EQ(dcb.StopBits, win::TWOSTOPBITS);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(dcb.Flags, 0x1311u);
  EXPECT_EQ(dcb.XonLim, 10);
  EXPECT_EQ(dcb.XoffLim, 20);
  EXPECT_EQ(dcb.XonChar, 1);
  EXPECT_EQ(dcb.XoffChar, 2);
  EXPECT_EQ(dcb.EvtChar, '\n');
}

TEST_F(SettingsTest, SettersOnAClosedPortOnlyStore) {
  // The port is opened and closed first, so these setters meet a port that was once open but no
  // longer has a device.
  port.SetOpen(true);
  port.SetOpen(false);
  device->ClearCalls();
  port.SetBaudRate(cbr19200);
  port.SetParity(paOdd);
  port.SetStopBits(sb2_0);
  port.SetDataBits(7);
  port.SetComControl(ccHard);
  port.SetXonLim(1);
  port.SetXoffLim(2);
  port.SetXonChar(3);
  port.SetXoffChar(4);
  port.SetEventChar(5);
  EXPECT_TRUE(device->Calls().empty());
  EXPECT_EQ(port.BaudRate(), cbr19200);
  EXPECT_EQ(port.Control(), ccHard);
}

// The programs' own setup of their port (busproto::MakeBusPort), not a copy of it.
TEST_F(SettingsTest, FormValuesGiveTheBusLineWithoutWarning) {
  const std::unique_ptr<TCommPort> busPort = busproto::MakeBusPort();
  EXPECT_EQ(busPort->BaudRate(), cbr1200);
  EXPECT_EQ(busPort->GetBaud(), 1200);
  EXPECT_EQ(busPort->DataBits(), 8);
  EXPECT_EQ(busPort->ComNumber(), 1);
  EXPECT_FALSE(busPort->Open());
  // Building the bus port with its own values shows no message, so no invalid data and stop-bit
  // combination is set along the way.
  EXPECT_TRUE(shown.Messages().empty());
}

}  // namespace
}  // namespace commport_test
