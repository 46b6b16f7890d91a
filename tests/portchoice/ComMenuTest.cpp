// The "Порт" menu's COM items, the item that opens the dialog, and the dialog.

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QTimer>

#include "portchoice/ComMenu.h"
#include "portchoice/PortDialog.h"
#include "tests/portchoice/FakeDevices.h"

namespace portchoice_test {
namespace {

using portchoice::ComItemText;
using serialports::Origin;
using serialports::PortMapping;

// Each case pairs a mapping with the item text expected for it. The adapter gives the same label
// whether it is mapped by its stable name or by its node. A default or environment path that
// matches no listed device is shown as the path itself. A stored path that is not present gets a
// suffix. An environment mapping names its COMPORT_COM<n> variable, and says it is empty when its
// path is empty.
TEST(ComItemText, SaysWhatTheItemStandsFor) {
  FakeDevices fake;
  const QList<serialports::DeviceInfo> devices = fake.Lister()();
  const struct {
    PortMapping mapping;
    QString text;
  } cases[] = {
      {{1, fake.byId, Origin::Stored, true, fake.byId}, QStringLiteral("COM1 — USB UART (A10K3XYZ)")},
      {{2, fake.node, Origin::Stored, true, fake.node}, QStringLiteral("COM2 — USB UART (A10K3XYZ)")},
      {{1, QStringLiteral("/dev/ttyS0"), Origin::Default, true, {}}, QStringLiteral("COM1 — /dev/ttyS0")},
      {{1, fake.gone, Origin::Stored, false, fake.gone},
       QStringLiteral("COM1 — %1 (нет устройства)").arg(fake.gone)},
      {{2, QStringLiteral("/dev/pts/7"), Origin::Environment, true, {}},
       QStringLiteral("COM2 — /dev/pts/7 [COMPORT_COM2]")},
      {{2, QString(), Origin::Environment, false, {}}, QStringLiteral("COM2 — COMPORT_COM2 пуста")},
  };
  for (const auto& c : cases) EXPECT_EQ(ComItemText(c.mapping, devices), c.text);
}

class ComMenuTest : public ::testing::Test {
 protected:
  // The default PortChoices file lives on across the tests of this process. Clearing COM1 and COM2
  // first keeps a choice saved by an earlier test out of this one. The two plain actions are what
  // ComMenu later relabels.
  void SetUp() override {
    serialports::PortChoices().Store(1, QString());
    serialports::PortChoices().Store(2, QString());
    com1 = menu.addAction(QStringLiteral("COM1"));
    com2 = menu.addAction(QStringLiteral("COM2"));
  }
  // Runs `act` on the dialog once it is shown.
  void WhenDialogShows(std::function<void(portchoice::PortDialog&)> act) {
    // A zero-delay timer fires only once the event loop runs, which here is inside the modal run
    // of OpenDialog. At that point the dialog is the active modal widget. The ASSERT_NE leaves
    // only the lambda, not the test.
    QTimer::singleShot(0, [act = std::move(act)] {
      auto* dialog = dynamic_cast<portchoice::PortDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      act(*dialog);
    });
  }
  FakeDevices fake;
  QMenu menu;
  QAction* com1 = nullptr;
  QAction* com2 = nullptr;
};

TEST_F(ComMenuTest, TheDialogItemFollowsASeparatorAndAChoiceShowsInTheItems) {
  // With nothing stored, COM1 shows the default path. ComMenu appends a separator and ChooseDevice
  // after the given COM items, so the menu ends up with four actions.
  portchoice::ComMenu comMenu(&menu, {com1, com2}, fake.Lister());
  EXPECT_EQ(com1->text(), QStringLiteral("COM1 — /dev/ttyS0"));
  const QList<QAction*> actions = menu.actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_TRUE(actions[2]->isSeparator());
  EXPECT_EQ(actions[3], comMenu.ChooseDevice);
  EXPECT_EQ(comMenu.ChooseDevice->text(), QStringLiteral("Выбрать устройство…"));

  WhenDialogShows([&](portchoice::PortDialog& dialog) {
    // The table lists the two devices and shows the node in its first column. The stored choice is
    // still the stable name, as the check after OpenDialog shows.
    EXPECT_EQ(dialog.Devices->rowCount(), 2);
    EXPECT_EQ(dialog.Devices->item(0, 0)->text(), fake.node);
    // A combo index is the row plus one: index 1 picks row 0, the adapter, just as index 3 shows
    // row 2 in the next test.
    dialog.Choices[2]->setCurrentIndex(1);  // the adapter
    dialog.accept();
  });
  // OpenDialog returns true on accept. By then the item text, the shared choices file and the
  // platform's COM mapping all carry the new choice.
  EXPECT_TRUE(comMenu.OpenDialog());
  EXPECT_EQ(com2->text(), QStringLiteral("COM2 — USB UART (A10K3XYZ)"));
  EXPECT_EQ(serialports::PortChoices().Stored(2), fake.byId);  // the shared file
  EXPECT_EQ(win::detail::ComDevicePath(2), fake.byId.toStdString());

  // Another window's menu, built later, shows the same choice.
  QMenu otherMenu;
  QAction* other1 = otherMenu.addAction(QStringLiteral("COM1"));
  QAction* other2 = otherMenu.addAction(QStringLiteral("COM2"));
  portchoice::ComMenu otherComMenu(&otherMenu, {other1, other2}, fake.Lister());
  // A menu relabels its items only when it is about to show, so the signal is emitted by hand. The
  // second menu then reads the choice from the shared file.
  emit otherMenu.aboutToShow();
  EXPECT_EQ(other2->text(), com2->text());
}

TEST_F(ComMenuTest, ATypedPathIsStoredAndAMissingDeviceStaysListed) {
  portchoice::ComMenu comMenu(&menu, {com1, com2}, fake.Lister());
  WhenDialogShows([&](portchoice::PortDialog& dialog) {
    // Typing a path that matches no listed device stores it as typed. Reopening the dialog then
    // lists it as a third row marked as missing.
    dialog.Choices[1]->setEditText(fake.gone);
    dialog.accept();
  });
  ASSERT_TRUE(comMenu.OpenDialog());
  EXPECT_EQ(serialports::PortChoices().Stored(1), fake.gone);
  EXPECT_EQ(com1->text(), QStringLiteral("COM1 — %1 (нет устройства)").arg(fake.gone));

  WhenDialogShows([&](portchoice::PortDialog& dialog) {
    ASSERT_EQ(dialog.Devices->rowCount(), 3);
    EXPECT_EQ(dialog.Devices->item(2, 0)->text(), fake.gone);
    EXPECT_EQ(dialog.Devices->item(2, 1)->text(), QStringLiteral("нет устройства"));
    EXPECT_EQ(dialog.Choices[1]->currentIndex(), 3);
    EXPECT_TRUE(dialog.Choices[1]->currentText().endsWith(QStringLiteral("(нет устройства)")));
    dialog.reject();
  });
  // Rejecting returns false and leaves the stored choice as it was.
  EXPECT_FALSE(comMenu.OpenDialog());
  EXPECT_EQ(serialports::PortChoices().Stored(1), fake.gone);
}

TEST_F(ComMenuTest, TheDialogSaysWhenTheEnvironmentOverrides) {
  // The variable is set before the ComMenu is built. It overrides the stored choice, so the item
  // names the variable's device and the variable. FakeDevices unsets it again.
  setenv("COMPORT_COM1", fake.other.toLocal8Bit().constData(), 1);
  portchoice::ComMenu comMenu(&menu, {com1, com2}, fake.Lister());
  emit menu.aboutToShow();
  EXPECT_EQ(com1->text(), QStringLiteral("COM1 — CDC Modem [COMPORT_COM1]"));
  bool shown = false;
  WhenDialogShows([&](portchoice::PortDialog& dialog) {
    shown = true;
    EXPECT_FALSE(dialog.Notes[1]->isHidden());
    EXPECT_TRUE(dialog.Notes[1]->text().contains(QStringLiteral("COMPORT_COM1")));
    EXPECT_TRUE(dialog.Notes[2]->isHidden());
    dialog.reject();
  });
  // The flag proves the lambda ran; otherwise the checks inside it could silently never happen.
  comMenu.OpenDialog();
  EXPECT_TRUE(shown);
}

// Listing the devices is slow: a window's menu does it when it opens, not
// while the window is built. Until then an item names its device's path.
TEST_F(ComMenuTest, TheDevicesAreListedWhenTheMenuOpens) {
  int listings = 0;
  const serialports::DeviceLister lister = fake.Lister();
  // The counter wraps the lister to count the calls: building the ComMenu makes none, and the
  // first aboutToShow makes exactly one.
  portchoice::ComMenu comMenu(&menu, {com1, com2}, [&] {
    ++listings;
    return lister();
  });
  EXPECT_EQ(listings, 0);
  // A choice stored after construction still shows, because the menu rereads the choices when it
  // opens.
  serialports::PortChoices().Store(2, fake.byId);
  emit menu.aboutToShow();
  EXPECT_EQ(listings, 1);
  EXPECT_EQ(com2->text(), QStringLiteral("COM2 — USB UART (A10K3XYZ)"));
  // Cleared again so that later tests start from the default.
  serialports::PortChoices().Store(2, QString());
}

TEST_F(ComMenuTest, FailureTextsNameTheChosenDevice) {
  serialports::PortChoices().Store(2, fake.gone);
  portchoice::ComMenu comMenu(&menu, {com1, com2}, fake.Lister());
  // The failure text leads with the COM port and the path chosen for it.
  const QString text = comMenu.FailureText(2, 2 /* file not found */);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Порт COM2 (%1) не открылся").arg(fake.gone)))
      << text.toStdString();
}

}  // namespace
}  // namespace portchoice_test
