/*
 * Tests the auto-poll check box. Ticking it reads the minutes in Edit1 and sets Timer1 to that
 * many minutes in milliseconds. An entry that is refused stops the timer and turns the edit's base
 * colour red. TickWith reproduces the user's typing and click, and Red reads the colour back.
 * Valid, refused and overflowing entries, unticking, later edits and a timer tick that really
 * polls are each driven through the FormTest window.
 */
#include <QCheckBox>
#include <QLineEdit>

#include "platform/runtime/Application.h"
#include "tests/kestrane/FormFixture.h"

namespace kestrane::testing {
namespace {

class AutoPollTest : public FormTest {
 protected:
  // Types the minutes and ticks the box, as the user would.
  void TickWith(const QString& minutes) {
    form.Edit1->setText(minutes);
    // A click on a ticked box would untick it, so a ticked box is first cleared; the second click
    // is then always a fresh tick that reads Edit1.
    if (form.CheckBox1->isChecked()) QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    ASSERT_TRUE(form.CheckBox1->isChecked());
  }
  // Only the exact base colour QColor(255, 0, 0) counts as red; any other shade reads as not red.
  bool Red() const { return form.Edit1->palette().color(QPalette::Base) == QColor(255, 0, 0); }
};

TEST_F(AutoPollTest, ValidMinutesSetTheInterval) {
  const struct {
    const char* text;
    unsigned interval;
  } cases[] = {{"10", 600000}, {"007", 420000}, {"1", 60000}, {"35791", 2147460000}};
  for (const auto& c : cases) {
    TickWith(c.text);
    EXPECT_EQ(form.Timer1->Interval(), c.interval) << c.text;
    EXPECT_EQ(form.Timer1->Active(), c.interval != 0) << c.text;
    EXPECT_FALSE(Red()) << c.text;
  }
}

TEST_F(AutoPollTest, InvalidMinutesStopTheTimerAndTurnRed) {
  // "0" would look switched on and never poll: refused like any other entry.
  for (const char* text :
       {"", " 10", "10 ", "+10", "-5", "1,5", "1.5", "abc", "１０", "35792", "2147483647", "0", "000",
        "2147483648", "4294967296", "99999999999", "00000000000000000000035792"}) {
    // Each entry starts from a running 10-minute timer, so the checks show the refusal stopping it
    // rather than finding it already off.
    TickWith("10");
    ASSERT_TRUE(form.Timer1->Active());
    TickWith(QString::fromUtf8(text));
    // "35792" gives 35792 × 60000 = 2147520000, above 2147483647, so it is refused like "0";
    // leading zeros do not bring it back into range.
    EXPECT_EQ(form.Timer1->Interval(), 0u) << text;
    EXPECT_FALSE(form.Timer1->Active()) << text;
    EXPECT_TRUE(Red()) << text;
    EXPECT_TRUE(form.CheckBox1->isChecked());
  }
}

TEST_F(AutoPollTest, UntickingStopsTheTimerAndKeepsTheColour) {
  TickWith("x");
  // Unticking zeroes the interval, but the red from the refused "x" stays until a tick accepts a
  // value.
  QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
  EXPECT_FALSE(form.CheckBox1->isChecked());
  EXPECT_EQ(form.Timer1->Interval(), 0u);
  EXPECT_TRUE(Red());
  TickWith("5");
  EXPECT_FALSE(Red());
  EXPECT_EQ(form.Timer1->Interval(), 300000u);
  QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
  EXPECT_FALSE(form.Timer1->Active());
}

TEST_F(AutoPollTest, EditingWhileTickedChangesNothing) {
  TickWith("3");
  // Edit1 is read only when the box is ticked, so text typed afterwards leaves the interval and
  // the colour as they were.
  form.Edit1->setText("x");
  EXPECT_EQ(form.Timer1->Interval(), 180000u);
  EXPECT_FALSE(Red());
}

// A number too large to convert is refused like "0": red, the timer
// stopped, nothing raised.
TEST_F(AutoPollTest, NumberAboveInt32TurnsRedAndStopsTheTimer) {
  TickWith("1");
  form.Edit1->setText("99999999999");
  form.CheckBox1->setChecked(true);
  // The handler is called directly with the box already ticked, which skips the mouse path; no
  // exception may escape it.
  EXPECT_NO_THROW(form.CheckBox1Click(form.CheckBox1));
  EXPECT_TRUE(Red());
  EXPECT_FALSE(form.Timer1->Active());
}

// Through the widgets: nothing is shown, and the window goes on working.
TEST_F(AutoPollTest, MinutesTooLargeToConvertAreRefusedAndTheWindowGoesOn) {
  std::vector<std::string> shown;
  // Any exception text the application would show is collected in shown. The previous handler is
  // put back before the checks.
  const fw::MessageBoxHandler previous = fw::Application().SetHandler(
      {.messageBox = nullptr, .showException = [&](const std::string& m) { shown.push_back(m); }});
  TickWith("2");
  TickWith("2147483648");
  fw::Application().SetHandler(previous);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(form.Timer1->Interval(), 0u);
  EXPECT_TRUE(Red());
  // A later valid tick still works, so the refusal left the window usable.
  TickWith("4");
  EXPECT_EQ(form.Timer1->Interval(), 240000u);
  EXPECT_FALSE(Red());
}

TEST_F(AutoPollTest, AnythingTypedIsHandled) {
  std::vector<std::string> shown;
  const fw::MessageBoxHandler previous = fw::Application().SetHandler(
      {.messageBox = nullptr, .showException = [&](const std::string& m) { shown.push_back(m); }});
  // The entries are very long digit and letter runs, an embedded NUL, non-ASCII digits, a leading
  // tab and a hex prefix. The final checks see the state left by "0x10", the last one.
  const QString entries[] = {QString(1000, '9'),
                             QString(1000, 'x'),
                             QString("1") + QChar(0) + "x",
                             QString::fromUtf8("😀"),
                             QString::fromUtf8("٣"),
                             "\t5",
                             "0x10"};
  for (const QString& entry : entries) TickWith(entry);
  fw::Application().SetHandler(previous);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(form.Timer1->Interval(), 0u);
  EXPECT_TRUE(Red());
}

TEST_F(AutoPollTest, TimerTickRunsThePoll) {
  AddMeter(5);
  Search();
  TickWith("1");
  // findChild returns the first QTimer child it finds; the test takes it to be the one behind
  // Timer1.
  QTimer* timer = form.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  // The calls are cleared first, so a non-empty list afterwards proves that the tick itself
  // reached the bus.
  bus.ClearCalls();
  // Emits timeout synchronously instead of waiting the full minute.
  ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
  EXPECT_EQ(Cell(1, 1), "         Ду50");
  EXPECT_FALSE(bus.Calls().empty());
}

}  // namespace
}  // namespace kestrane::testing
