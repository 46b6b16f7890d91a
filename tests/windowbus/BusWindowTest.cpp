// The main window both programs build on: its port, its "Порт" menu, how a
// port that does not open is told, and a close during an operation.

#include "windowbus/BusWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "platform/oscalls/DeviceNames.h"
#include "platform/oscalls/Types.h"
#include "serialports/PortChoices.h"
#include "testing/HookedSleeper.h"
#include "testing/RecordingSleeper.h"
#include "testing/SimulatedBus.h"
#include "tests/support/PtyPair.h"

namespace windowbus {
namespace {

class Window : public BusWindow {
 public:
  Window(busproto::BusLink& link, busproto::Sleeper& sleeper) : BusWindow(&link, &sleeper) { Build(); }
  Window() : BusWindow(nullptr, nullptr) { Build(); }  // over CommPort1
  using BusWindow::Bus;
  using BusWindow::RunOnPort;

  // A button that starts an operation, a check box, and two controls marked
  // for and against being disabled during one.
  QPushButton* Start = nullptr;
  QCheckBox* Option = nullptr;
  QWidget* Marked = nullptr;
  QPushButton* Unmarked = nullptr;
  int operations = 0;

 private:
  void Build() {
    auto* client = new QWidget(this);
    auto* column = new QVBoxLayout(client);
    Start = new QPushButton(QStringLiteral("Start"), client);
    Option = new QCheckBox(QStringLiteral("Option"), client);
    Marked = new QWidget(client);
    Marked->setProperty(kDisabledWhileBusy, true);
    Unmarked = new QPushButton(QStringLiteral("Stop"), client);
    Unmarked->setProperty(kDisabledWhileBusy, false);
    for (QWidget* widget : {static_cast<QWidget*>(Start), static_cast<QWidget*>(Option), Marked,
                            static_cast<QWidget*>(Unmarked)})
      column->addWidget(widget);
    setCentralWidget(client);
    connect(Start, &QPushButton::clicked, this, [this] {
      if (Idle()) RunOnPort([this] { ++operations; });
    });
    BuildPortMenu();
    SelectPort(1);
  }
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

// Presses that are not mouse or keyboard input (a global menu, an
// accessibility tool, a timer) reach neither the menu nor the buttons while
// an operation runs: they are disabled, and enabled again afterwards.
TEST_F(BusWindowTest, AnOperationDisablesTheMenuAndTheButtonsUntilItEnds) {
  window.show();
  QPushButton* const extra = new QPushButton(QStringLiteral("Later"), window.centralWidget());
  QAction* const laterItem = window.MainMenu1->addMenu(QStringLiteral("Later"))->addAction("Item");
  const std::vector<std::pair<const char*, std::function<bool()>>> disabled = {
      {"the menu", [&] { return window.N1->menuAction()->isEnabled(); }},
      {"COM1", [&] { return window.COM11->isEnabled(); }},
      {"COM2", [&] { return window.COM21->isEnabled(); }},
      {"the dialog's item", [&] { return window.ChooseDevice->isEnabled(); }},
      {"the button", [&] { return window.Start->isEnabled(); }},
      {"a button added later", [&] { return extra->isEnabled(); }},
      {"an item of a menu added later", [&] { return laterItem->isEnabled(); }},
      {"a marked control", [&] { return window.Marked->isEnabled(); }},
  };
  int dialogsShown = 0;
  bool sawBusy = false;
  sleeper.beforeSleep = [&](long n) {
    if (n != 1) return;
    sawBusy = true;
    for (const auto& [what, enabled] : disabled) EXPECT_FALSE(enabled()) << what;
    EXPECT_TRUE(window.Option->isEnabled()) << "not a push button";
    EXPECT_TRUE(window.Unmarked->isEnabled()) << "marked to be left alone";
    // A dialog that opens all the same is closed again, so that the test goes on.
    QTimer::singleShot(0, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ++dialogsShown;
        modal->close();
      }
    });
    window.COM21->trigger();
    window.ChooseDevice->trigger();
    window.Start->click();
  };
  EXPECT_TRUE(window.RunOnPort([&] { window.Bus().Probe(0); }));
  EXPECT_TRUE(sawBusy);
  EXPECT_EQ(window.operations, 0);
  EXPECT_EQ(dialogsShown, 0);
  EXPECT_EQ(window.PortNumber(), 1);
  for (const auto& [what, enabled] : disabled) EXPECT_TRUE(enabled()) << what;

  window.Start->click();  // afterwards, everything works again
  EXPECT_EQ(window.operations, 1);
}

// The handlers refuse too, when called while an operation runs: the port
// stays, no second operation starts.
TEST_F(BusWindowTest, HandlersCalledDuringAnOperationDoNothing) {
  bool nestedRan = false;
  bool nestedResult = true;
  sleeper.beforeSleep = [&](long n) {
    if (n != 1) return;
    window.COM21Click(window.COM21);
    window.ChooseDeviceClick(window.ChooseDevice);  // would block in the dialog
    nestedResult = window.RunOnPort([&] { nestedRan = true; });
  };
  EXPECT_TRUE(window.RunOnPort([&] { window.Bus().Probe(0); }));
  EXPECT_FALSE(nestedRan);
  EXPECT_FALSE(nestedResult);
  EXPECT_EQ(window.PortNumber(), 1);
  EXPECT_EQ(std::count_if(bus.Calls().begin(), bus.Calls().end(),
                          [](const meter::LinkCall& call) { return call.what == "open"; }),
            1);
}

// A window closed during work that then fails closes all the same.
TEST_F(BusWindowTest, AWindowClosedDuringWorkThatThrowsCloses) {
  window.show();
  EXPECT_THROW(window.RunOnPort([&] {
    EXPECT_FALSE(window.close());  // refused while the operation runs
    throw std::runtime_error("conversion");
  }),
               std::runtime_error);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(window.Busy());
  EXPECT_FALSE(bus.Open());
}

// Another program stores another device for COM1 while this window is open:
// the next operation opens that device, and a failure names it.
TEST(BusWindowDevice, EachOperationOpensTheDeviceStoredAtItsStart) {
  const test_support::PtyPair pty(9);  // a terminal to open; its own variable is for COM9
  ASSERT_TRUE(pty.Ok());
  const QString terminal = QString::fromStdString(pty.TerminalPath());
  const QString gone = QStringLiteral("/dev/serial/by-id/usb-gone-if00-port0");
  serialports::PortChoices().Store(1, gone);
  Window window;
  const auto run = [&] {
    std::vector<QString> told;
    bool ran = false;
    window.RunOnPort([&] { ran = true; }, [&](const QString& reason) { told.push_back(reason); });
    return std::pair(ran, told);
  };

  serialports::PortChoices().Store(1, terminal);
  auto [ran, told] = run();
  EXPECT_TRUE(ran) << (told.empty() ? "" : told[0].toStdString());

  serialports::PortChoices().Store(1, gone);
  std::tie(ran, told) = run();
  EXPECT_FALSE(ran);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].contains(gone)) << told[0].toStdString();

  serialports::PortChoices().Store(1, QString());
  win::detail::AssignComDevice(1, std::nullopt);
}

}  // namespace
}  // namespace windowbus
