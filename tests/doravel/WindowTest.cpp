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

#include "BusHelpers.h"
#include "testing/RecordingSleeper.h"
#include "doravel/Form1.h"

namespace doravel::testing {
namespace {

class DoravelWindow : public ::testing::Test {
 protected:
  busproto::RecordingSleeper sleeper;
  meter::SimulatedBus bus{sleeper.Clock()};
  TForm1 form{bus, sleeper};
};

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

TEST_F(DoravelWindow, CommPort1IsClosedWithTheWindowsSettings) {
  const TCommPort& port = *form.CommPort1;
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
  EXPECT_EQ(port.XonChar(), 17);
  EXPECT_EQ(port.XoffChar(), 19);
}

TEST_F(DoravelWindow, PanelsAndCaptions) {
  EXPECT_EQ(form.GroupBox2->title(), "Определение номера");
  EXPECT_EQ(form.GroupBox1->title(), "Изменение номера");
  EXPECT_EQ(form.Button1->text(), "Старт");
  EXPECT_EQ(form.Button2->text(), "Запись");
  EXPECT_EQ(form.Label1->text(), "Текущий");
  EXPECT_EQ(form.Label2->text(), "Новый");
  EXPECT_EQ(form.N1->title(), "Порт");
  EXPECT_EQ(form.COM11->text(), "COM1");
  EXPECT_EQ(form.COM21->text(), "COM2");

  // Discovery on the left, the change on the right.
  for (QWidget* w : {static_cast<QWidget*>(form.ListBox1), static_cast<QWidget*>(form.Label3),
                     static_cast<QWidget*>(form.Button1)})
    EXPECT_EQ(w->parentWidget(), form.GroupBox2) << w->objectName().toStdString();
  for (QWidget* w : {static_cast<QWidget*>(form.Edit1), static_cast<QWidget*>(form.Edit2),
                     static_cast<QWidget*>(form.Button2), static_cast<QWidget*>(form.Label1),
                     static_cast<QWidget*>(form.Label2)})
    EXPECT_EQ(w->parentWidget(), form.GroupBox1) << w->objectName().toStdString();
  EXPECT_LT(form.GroupBox2->x(), form.GroupBox1->x());
  EXPECT_EQ(form.Edit1->geometry(), QRect(80, 32, 65, 24));
  EXPECT_EQ(form.ListBox1->geometry(), QRect(32, 32, 65, 105));
}

TEST_F(DoravelWindow, TabOrderRunsThroughTheRightPanelFirst) {
  form.show();
  const QWidget* expected[] = {form.Edit1, form.Edit2, form.Button2, form.ListBox1, form.Button1};
  const QWidget* w = form.Edit1;
  for (const QWidget* next : expected) {
    EXPECT_EQ(w, next) << "got " << w->objectName().toStdString();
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

// Sleeps of a bus operation keep painting the window; a close request that
// comes in meanwhile is refused until the operation is over.
class ClosingSleeper : public busproto::Sleeper {
 public:
  void Sleep(unsigned) override {
    if (form && attempts++ == 0) closedDuringOperation = form->close();
  }
  TForm1* form = nullptr;
  int attempts = 0;
  bool closedDuringOperation = true;
};

TEST(DoravelWindowDuringAnOperation, RefusesToCloseUntilItEnds) {
  busproto::RecordingSleeper clock;
  meter::SimulatedBus bus{clock.Clock()};
  ClosingSleeper sleeper;
  TForm1 form{bus, sleeper};
  sleeper.form = &form;
  form.show();
  form.Edit1->setText("1");
  form.Edit2->setText("5");
  form.Button2Click(form.Button2);
  EXPECT_FALSE(sleeper.closedDuringOperation);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.close());
}

}  // namespace
}  // namespace doravel::testing
