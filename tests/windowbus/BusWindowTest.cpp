// The main window both programs build on: its port, its "Порт" menu, how a
// port that does not open is told, and a close during an operation.

#include "windowbus/BusWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QString>
#include <vector>

#include "platform/oscalls/Types.h"
#include "testing/HookedSleeper.h"
#include "testing/RecordingSleeper.h"
#include "testing/SimulatedBus.h"

namespace windowbus {
namespace {

class Window : public BusWindow {
 public:
  Window(busproto::BusLink& link, busproto::Sleeper& sleeper) : BusWindow(&link, &sleeper) {
    BuildPortMenu();
    SelectPort(1);
  }
  using BusWindow::Bus;
  using BusWindow::RunOnPort;
};

class BusWindowTest : public ::testing::Test {
 protected:
  busproto::RecordingSleeper recorder;
  meter::SimulatedBus bus{recorder.Clock()};
  busproto::HookedSleeper sleeper{recorder};
  Window window{bus, sleeper};
};

TEST_F(BusWindowTest, CommPort1IsClosedWithTheBusSettings) {
  const TCommPort& port = *window.CommPort1;
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.ComNumber(), 1);
  EXPECT_EQ(port.InSize(), 2048u);
  EXPECT_EQ(port.OutSize(), 4096u);
  EXPECT_EQ(port.GetBaud(), 1200);
  EXPECT_EQ(port.BaudRate(), cbr1200);
  EXPECT_EQ(port.DataBits(), 8);
  EXPECT_EQ(port.Parity(), paNone);
  EXPECT_EQ(port.StopBits(), sb1_0);
  EXPECT_EQ(port.Control(), ccNone);
  EXPECT_EQ(port.MonitorEvents(),
            TEventStates({evRxChar, evTxEmpty, evCTS, evDSR, evRlsd, evBreak, evError, evRing}));
  EXPECT_EQ(port.XoffLim(), 1024);
  EXPECT_EQ(port.XonChar(), 0x11);
  EXPECT_EQ(port.XoffChar(), 0x13);
}

TEST_F(BusWindowTest, PortMenuHoldsBothComItemsAndTheDialogsItem) {
  EXPECT_EQ(window.N1->title(), "Порт");
  const QList<QAction*> items = window.N1->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0], window.COM11);
  EXPECT_EQ(items[1], window.COM21);
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_EQ(items[3], window.ChooseDevice);
  window.COM21->trigger();
  EXPECT_EQ(window.PortNumber(), 2);
  EXPECT_FALSE(window.COM11->isChecked());
  EXPECT_TRUE(window.COM21->isChecked());
  EXPECT_TRUE(bus.Calls().empty()) << "choosing a port does not touch it";
}

TEST_F(BusWindowTest, APortThatDoesNotOpenIsToldByTheTellerAndRunsNothing) {
  bus.SetOpenRefusal(win::ERROR_FILE_NOT_FOUND);
  window.COM21->trigger();
  std::vector<QString> told;
  bool ran = false;
  EXPECT_FALSE(window.RunOnPort([&] { ran = true; }, [&](const QString& reason) { told.push_back(reason); }));
  EXPECT_FALSE(ran);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].contains("COM2")) << told[0].toStdString();
}

// The close is refused while the operation runs, stops it at its sleep, and
// the window closes once the operation has ended, with the port released.
TEST_F(BusWindowTest, ClosingDuringAnOperationStopsItAndThenCloses) {
  window.show();
  bool closeAccepted = true;
  sleeper.beforeSleep = [&](long n) {
    if (n == 1) closeAccepted = window.close();
  };
  int probesDone = 0;
  EXPECT_TRUE(window.RunOnPort([&] {
    for (int n = 0; n < 10; ++n) {
      window.Bus().Probe(n);
      ++probesDone;
    }
  }));
  EXPECT_FALSE(closeAccepted);
  EXPECT_EQ(probesDone, 0);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(window.Busy());
  EXPECT_FALSE(bus.Open());
  EXPECT_FALSE(bus.RtsOnLine());
}

}  // namespace
}  // namespace windowbus
