// DTR, RTS, the break and the modem inputs.

#include "tests/commport/PortFixture.h"

namespace commport_test {
namespace {

using ModemLinesTest = PortTest;

// On a closed port, SetRTS and SetDTR only change the recorded state and make no device calls. The
// open then applies both lines, DTR before RTS, as the order of the EscapeCommFunction arguments
// shows.
TEST_F(ModemLinesTest, ClosedPortRecordsTheLinesAndTheOpenDrivesThem) {
  port.SetRTS(true);
  port.SetDTR(true);
  EXPECT_TRUE(port.RTS());
  EXPECT_TRUE(port.DTR());
  EXPECT_TRUE(device->Calls().empty());
  port.SetOpen(true);
  EXPECT_TRUE(device->Rts());
  EXPECT_TRUE(device->Dtr());
  EXPECT_EQ(ArgsOf(Call::EscapeCommFunction), (std::vector<win::DWORD>{win::SETDTR, win::SETRTS}));
}

// Writes are held in the device, so "frame" stays queued. RTS still switches through
// EscapeCommFunction at once in both directions. Once writes are released, the five queued bytes
// go out unchanged.
TEST_F(ModemLinesTest, OpenPortSwitchesRtsAtOnceWithoutWaitingForOutput) {
  port.SetOpen(true);
  device->ClearCalls();
  device->SetHoldWrites(true);
  port.SetRTS(true);
  EXPECT_TRUE(device->Rts());
  EXPECT_TRUE(port.RTS());
  port.PutString("frame");
  port.SetRTS(false);
  EXPECT_FALSE(device->Rts());
  EXPECT_FALSE(port.RTS());
  EXPECT_EQ(port.GetOutBuffUsed(), 5u);  // neither held back nor flushed
  EXPECT_EQ(ArgsOf(Call::EscapeCommFunction), (std::vector<win::DWORD>{win::SETRTS, win::CLRRTS}));
  device->SetHoldWrites(false);
  EXPECT_TRUE(TransmittedIs("frame"));
}

// Once the device refuses escape functions, the port keeps its last line states: RTS stays false
// and DTR stays true. SetBreak reports the refusal by returning false.
TEST_F(ModemLinesTest, RefusedLineChangeKeepsTheLastState) {
  port.SetOpen(true);
  port.SetDTR(true);
  device->SetEscapeRefused(true);
  port.SetRTS(true);
  port.SetDTR(false);
  EXPECT_FALSE(port.RTS());
  EXPECT_TRUE(port.DTR());
  EXPECT_FALSE(port.SetBreak(true));
}

// Both break calls on a closed port do nothing, and SetBreak returns false. On the open port,
// SetBreak(true), SetBreak(false) and SendBreak(1) make two SETBREAK/CLRBREAK pairs in that order.
TEST_F(ModemLinesTest, Break) {
  EXPECT_FALSE(port.SetBreak(true));  // closed
  port.SendBreak(0);                  // closed: touches nothing
  port.SetOpen(true);
  device->ClearCalls();
  EXPECT_TRUE(port.SetBreak(true));
  EXPECT_TRUE(device->Break());
  EXPECT_TRUE(port.SetBreak(false));
  EXPECT_FALSE(device->Break());
  port.SendBreak(1);
  // SendBreak returns only after the break has been cleared again.
  EXPECT_FALSE(device->Break());
  EXPECT_EQ(ArgsOf(Call::EscapeCommFunction),
            (std::vector<win::DWORD>{win::SETBREAK, win::CLRBREAK, win::SETBREAK, win::CLRBREAK}));
}

// PowerOn and PowerOff switch DTR and RTS together. On a closed port only the recorded state
// changes; once the port is open, the device lines follow as well.
TEST_F(ModemLinesTest, PowerOnAndOff) {
  port.PowerOn();
  EXPECT_TRUE(port.DTR() && port.RTS());
  port.PowerOff();
  EXPECT_FALSE(port.DTR() || port.RTS());
  port.SetOpen(true);
  port.PowerOn();
  EXPECT_TRUE(device->Dtr() && device->Rts());
  EXPECT_TRUE(port.DTR() && port.RTS());
  port.PowerOff();
  EXPECT_FALSE(device->Dtr() || device->Rts());
}

// GetModemState asks the driver on every call rather than reading the latches. No modem event is
// monitored, yet after the inputs change to DSR and RLSD, selectors 2 and 4 read true, while 1, 3,
// 0 and 5 read false.
TEST_F(ModemLinesTest, GetModemStateReadsTheDriverNow) {
  device->SetModemInputs(win::MS_CTS_ON | win::MS_RING_ON);
  EXPECT_FALSE(port.GetModemState(1));  // closed
  port.SetMonitorEvents({evRxChar});    // latches stay as the open found them
  OpenAndSettle();
  device->SetModemInputs(win::MS_DSR_ON | win::MS_RLSD_ON);
  const std::pair<int, bool> cases[] = {{1, false}, {2, true}, {3, false}, {4, true}, {0, false}, {5, false}};
  for (const auto& [selector, on] : cases) EXPECT_EQ(port.GetModemState(selector), on) << selector;
  // A refused modem-status query makes selector 2 read false, although it read true just before.
  device->SetModemStatusRefused(true);
  EXPECT_FALSE(port.GetModemState(2));
}

// The status thread re-reads every input when a modem event arrives, so all four latches follow
// each change. WaitUntil is needed because the latching happens on that thread.
TEST_F(ModemLinesTest, InputsAreLatchedOnModemEvents) {
  OpenAndSettle();
  EXPECT_FALSE(port.CTS());
  device->SetModemInputs(win::MS_CTS_ON | win::MS_DSR_ON);
  EXPECT_TRUE(WaitUntil([&] { return port.CTS() && port.DSR(); }));
  device->SetModemInputs(win::MS_RLSD_ON | win::MS_RING_ON);
  EXPECT_TRUE(WaitUntil([&] { return !port.CTS() && !port.DSR() && port.DCD() && port.Ring(); }));
}

// CTS changes, but EV_CTS is not watched. The break event leaves the CTS latch stale at false, and
// only the error event re-reads the inputs, which brings CTS to true.
TEST_F(ModemLinesTest, OnlyModemAndErrorEventsRefreshTheLatches) {
  port.SetMonitorEvents({evRxChar, evBreak, evError});  // no modem-line events
  int breaks = 0, errors = 0;
  port.OnBreakSignal = [&](TObject*) { ++breaks; };
  port.OnErrorSignal = [&](TObject*, int) { ++errors; };
  OpenAndSettle();
  device->SetModemInputs(win::MS_CTS_ON);  // its EV_CTS is not watched
  device->RaiseEvents(win::EV_BREAK);
  // Waiting for the break handler makes sure the event has been fully handled before CTS is
  // checked.
  ASSERT_TRUE(WaitUntil([&] { return breaks == 1; }));
  EXPECT_FALSE(port.CTS());
  device->RaiseEvents(win::EV_ERR);
  ASSERT_TRUE(WaitUntil([&] { return errors == 1; }));
  EXPECT_TRUE(port.CTS());
}

// The open latches CTS as on without running OnCTSSignal. The close happens only after the port is
// at rest, so any hand-off the latch set off would already have counted.
TEST_F(ModemLinesTest, OpenLatchesTheInputsWithoutANotification) {
  int ctsSignals = 0;
  port.OnCTSSignal = [&](TObject*) { ++ctsSignals; };
  device->SetModemInputs(win::MS_CTS_ON);
  OpenAndSettle();  // the status thread has latched the inputs and waits for line events
  EXPECT_TRUE(port.CTS());
  ASSERT_TRUE(WaitUntilAtRest());  // anything the latch set off has been handled
  port.SetOpen(false);
  EXPECT_EQ(ctsSignals, 0);
}

}  // namespace
}  // namespace commport_test
