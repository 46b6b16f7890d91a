/*
 * Tests TForm1 as it first appears and how its port menu and layout behave. The tests cover the
 * header and empty first row, the control captions and ranges, and how the COM1/COM2 check marks
 * move. They also check that a later activation keeps the user's port choice, that menu hovers
 * leave the status text alone, and that widgets stretch or stay anchored when the window is
 * resized. Cell reads the grid through the FormTest fixture.
 */
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>

#include "tests/kestrane/FormFixture.h"

namespace kestrane::testing {
namespace {

using Form1Test = FormTest;

TEST_F(Form1Test, FirstShowingHasHeaderAndChoosesCom1) {
  // The header texts carry their exact padding and are compared byte for byte as UTF-8.
  const char* headers[] = {"        Номер ", "             Ду ", "   Состояние ",
                           " Расход,м^3/ч",  "   Объём, м^3 ",   " Наработка, ч "};
  for (int col = 0; col < 6; ++col) {
    EXPECT_EQ(Cell(col, 0).toUtf8(), QByteArray(headers[col])) << col;
    EXPECT_EQ(Cell(col, 1), "") << col;
  }
  EXPECT_EQ(form.StringGrid1->RowCount(), 2);
  // The first activation, done in the fixture's constructor, chooses COM1.
  EXPECT_EQ(form.PortNumber(), 1);
  EXPECT_TRUE(form.COM11->isChecked());
  EXPECT_FALSE(form.COM21->isChecked());
  EXPECT_EQ(form.windowTitle(), "Kestrane");
}

TEST_F(Form1Test, ControlsCarryTheirCaptions) {
  EXPECT_EQ(form.Button1->text(), "Запрос");
  EXPECT_EQ(form.Button2->text(), "Поиск");
  EXPECT_EQ(form.CheckBox1->text(), "Автозапрос");
  EXPECT_FALSE(form.CheckBox1->isChecked());
  EXPECT_EQ(form.Edit1->text(), "10");
  EXPECT_EQ(form.Label1->text(), "минут");
  EXPECT_EQ(form.N1->title(), "Порт");
  EXPECT_TRUE(form.COM11->text().startsWith("COM1 — "))
      << form.COM11->text().toStdString();  // and what it stands for
  EXPECT_TRUE(form.COM21->text().startsWith("COM2 — ")) << form.COM21->text().toStdString();
  const QList<QAction*> items = form.N1->actions();
  // N1 holds COM1, COM2, a separator and ChooseDevice, in that order.
  ASSERT_EQ(items.size(), 4);
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_EQ(items[3], form.ChooseDevice);
  EXPECT_EQ(form.ChooseDevice->text(), "Выбрать устройство…");
  EXPECT_EQ(form.ProgressBar1->minimum(), 0);
  // The range 0 to 255 matches the addresses that a search probes.
  EXPECT_EQ(form.ProgressBar1->maximum(), 255);
  EXPECT_EQ(form.Timer1->Interval(), 0u);
  EXPECT_FALSE(form.Timer1->Active());
}

// Only the first activation chooses COM1: coming back from another window (or
// a message box) keeps the user's choice, for the next poll as well.
TEST_F(Form1Test, PortMenuMovesTheCheckMarkAndALaterActivationKeepsIt) {
  form.COM21->trigger();
  EXPECT_EQ(form.PortNumber(), 2);
  EXPECT_TRUE(form.COM21->isChecked());
  EXPECT_FALSE(form.COM11->isChecked());

  // Another window takes activation and then gives it back, so the form is activated a second
  // time.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  EXPECT_EQ(form.PortNumber(), 2);  // deactivation changes nothing
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_EQ(form.PortNumber(), 2);
  EXPECT_TRUE(form.COM21->isChecked());
  EXPECT_FALSE(form.COM11->isChecked());
  // The second activation leaves the header text as it was.
  EXPECT_EQ(Cell(0, 0).trimmed(), "Номер");

  AddMeter(5);
  Search();
  // The kept choice reaches the bus as "com 2".
  EXPECT_EQ(bus.Calls().front().what, "com 2");
}

// Passing over "Порт", "COM1" or "COM2" must not blank the status line.
TEST_F(Form1Test, MenuItemsLeaveTheStatusLineAlone) {
  Search();
  const QString status = form.StatusBar1->currentMessage();
  ASSERT_TRUE(status.startsWith("     Проверено: 255")) << status.toStdString();
  // showStatusText sends the action's status tip as a hover would; the message must stay as it
  // was.
  form.N1->menuAction()->showStatusText(form.MainMenu1);
  for (QAction* item : form.N1->actions()) item->showStatusText(form.N1);
  EXPECT_EQ(form.StatusBar1->currentMessage(), status);
}

// The menu's popup must not count as leaving the window: its closing would
// otherwise turn the choice back to COM1.
TEST_F(Form1Test, Com2ChosenFromTheOpenMenuStays) {
  // Opens the N1 popup through the menu bar, as a real click on the title would.
  form.MainMenu1->setActiveAction(form.N1->menuAction());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.N1));
  // Clicks the centre of COM2's entry inside the popup.
  QTest::mouseClick(form.N1, Qt::LeftButton, {}, form.N1->actionGeometry(form.COM21).center());
  // The popup has closed and the window is active again; what that queued has run.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.N1->isVisible() && form.isActiveWindow(); }));
  // Flushes events queued while the popup closed and the window was reactivated, so any handler
  // that could reset the port choice has run before the checks.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(form.N1->isVisible());
  EXPECT_EQ(form.PortNumber(), 2);
  EXPECT_TRUE(form.COM21->isChecked());
  EXPECT_FALSE(form.COM11->isChecked());
}

// Choosing the port that is already checked leaves it checked, not unchecked.
TEST_F(Form1Test, ChoosingTheCheckedPortAgainKeepsIt) {
  form.COM11->trigger();
  EXPECT_EQ(form.PortNumber(), 1);
  EXPECT_TRUE(form.COM11->isChecked());
  EXPECT_FALSE(form.COM21->isChecked());
}

TEST_F(Form1Test, ResizingStretchesGridAndKeepsButtonsAtTheirCorners) {
  const QRect grid = form.StringGrid1->geometry();
  const QRect bar = form.ProgressBar1->geometry();
  const QRect search = form.Button2->geometry();
  const QRect edit = form.Edit1->geometry();
  // Absolute geometry pins the starting layout that the resize below is measured from.
  EXPECT_EQ(grid, QRect(40, 16, 617, 280));
  EXPECT_EQ(search, QRect(40, 359, 75, 25));

  form.resize(form.width() + 100, form.height() + 50);
  QCoreApplication::processEvents();
  // The grid grows in both directions. The progress bar moves down and widens, Button2 moves only
  // down, and Edit1 moves down and right.
  EXPECT_EQ(form.StringGrid1->geometry(), grid.adjusted(0, 0, 100, 50));
  EXPECT_EQ(form.ProgressBar1->geometry(), bar.adjusted(0, 50, 100, 50));
  EXPECT_EQ(form.Button2->geometry(), search.translated(0, 50));
  EXPECT_EQ(form.Edit1->geometry(), edit.translated(100, 50));
}

}  // namespace
}  // namespace kestrane::testing
