// The window as it first shows, its port menu, and what it takes as input.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "doravel/Form1.h"
#include "testing/RecordingSleeper.h"
#include "tests/doravel/FormFixture.h"

namespace doravel::testing {
namespace {

using DoravelWindow = FormTest;

TEST_F(DoravelWindow, FirstShowingIsEmptyOnCom1) {
  form.show();
  EXPECT_EQ(form.windowTitle(), "Doravel");
  EXPECT_EQ(form.ListBox1->count(), 0);
  EXPECT_EQ(form.Label3->text(), "");
  EXPECT_EQ(form.Edit1->text(), "");
  EXPECT_EQ(form.Edit2->text(), "");
  EXPECT_EQ(form.PortNumber(), 1);
  EXPECT_TRUE(form.COM11->isChecked());
  EXPECT_FALSE(form.COM21->isChecked());
  EXPECT_TRUE(bus.Calls().empty()) << "the port stays closed until an operation";
}

TEST_F(DoravelWindow, PanelsAndCaptions) {
  EXPECT_EQ(form.GroupBox2->title(), "Определение номера");
  EXPECT_EQ(form.GroupBox1->title(), "Изменение номера");
  EXPECT_EQ(form.Button1->text(), "Старт");
  EXPECT_EQ(form.Button2->text(), "Запись");
  EXPECT_EQ(form.Label1->text(), "Текущий");
  EXPECT_EQ(form.Label2->text(), "Новый");
  EXPECT_EQ(form.N1->title(), "Порт");
  EXPECT_TRUE(form.COM11->text().startsWith("COM1 — ")) << form.COM11->text().toStdString();
  EXPECT_TRUE(form.COM21->text().startsWith("COM2 — ")) << form.COM21->text().toStdString();
  EXPECT_EQ(form.ChooseDevice->text(), "Выбрать устройство…");

  // Discovery on the left, the change on the right.
  for (QWidget* w : {static_cast<QWidget*>(form.ListBox1), static_cast<QWidget*>(form.Label3),
                     static_cast<QWidget*>(form.Button1)})
    EXPECT_EQ(w->parentWidget(), form.GroupBox2) << w->metaObject()->className();
  for (QWidget* w : {static_cast<QWidget*>(form.Edit1), static_cast<QWidget*>(form.Edit2),
                     static_cast<QWidget*>(form.Button2), static_cast<QWidget*>(form.Label1),
                     static_cast<QWidget*>(form.Label2)})
    EXPECT_EQ(w->parentWidget(), form.GroupBox1) << w->metaObject()->className();
  EXPECT_LT(form.GroupBox2->x(), form.GroupBox1->x());
  EXPECT_EQ(form.Edit1->geometry(), QRect(80, 32, 65, 24));
  EXPECT_EQ(form.ListBox1->geometry(), QRect(32, 32, 65, 105));
}

TEST_F(DoravelWindow, TabOrderRunsThroughTheRightPanelFirst) {
  form.show();
  const QWidget* expected[] = {form.Edit1, form.Edit2, form.Button2, form.ListBox1, form.Button1};
  const QWidget* w = form.Edit1;
  for (const QWidget* next : expected) {
    EXPECT_EQ(w, next) << "got " << w->metaObject()->className();
    w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
  }
}

TEST_F(DoravelWindow, PortMenuKeepsItsChoice) {
  form.show();
  form.COM21->trigger();
  EXPECT_EQ(form.PortNumber(), 2);
  EXPECT_TRUE(form.COM21->isChecked());
  EXPECT_FALSE(form.COM11->isChecked());

  // Switching away and back does not reset the choice.
  QEvent deactivate(QEvent::WindowDeactivate);
  QApplication::sendEvent(&form, &deactivate);
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&form, &activate);
  form.activateWindow();
  EXPECT_EQ(form.PortNumber(), 2);
  EXPECT_TRUE(form.COM21->isChecked());

  form.COM11->trigger();
  form.COM11->trigger();  // choosing COM1 again changes nothing
  EXPECT_EQ(form.PortNumber(), 1);
  EXPECT_TRUE(form.COM11->isChecked());
  EXPECT_FALSE(form.COM21->isChecked());
  EXPECT_TRUE(bus.Calls().empty()) << "the menu does not touch the port";
}

// Closing the window during an operation stops it at its next sleep: RTS
// off, port closed, then the window closes. A close during the address
// change's pre-send delay sends nothing at all.
TEST(DoravelWindowDuringAnOperation, ClosingStopsItReleasesThePortAndCloses) {
  const struct {
    bool discovery;
    int closeAt;
    std::size_t sent;
  } cases[] = {
      {false, 1, 0},                    // the address change, in its pre-send delay: nothing sent
      {true, 20 * 10 + 4, 20 * 8 + 3},  // the discovery, at address 20
  };
  for (const auto& c : cases) {
    busproto::RecordingSleeper clock;
    meter::SimulatedBus bus{clock.Clock()};
    bus.AddMeter(MeterAt(1));
    busproto::HookedSleeper sleeper(clock);
    TForm1 form{bus, sleeper};
    bool closeAccepted = true;
    sleeper.afterSleep = [&](long n) {
      if (n == c.closeAt) closeAccepted = form.close();
    };
    form.show();
    form.Edit1->setText("1");
    form.Edit2->setText("5");
    (c.discovery ? form.Button1 : form.Button2)->click();
    EXPECT_FALSE(closeAccepted) << "refused while the operation ends";
    EXPECT_EQ(sleeper.sleeps, c.closeAt) << "no sleep after the close";
    EXPECT_EQ(bus.SentToBus().size(), c.sent);
    EXPECT_FALSE(bus.Open());
    EXPECT_FALSE(bus.RtsOnLine());
    EXPECT_EQ(CallsOf(bus).back(), "close");
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Busy());
    EXPECT_EQ(form.Edit1->text(), "1");
  }
}

}  // namespace
}  // namespace doravel::testing
