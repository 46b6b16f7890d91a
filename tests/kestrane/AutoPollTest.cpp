#include <QCheckBox>
#include <QLineEdit>

#include "platform/runtime/Application.h"
#include "platform/runtime/Convert.h"
#include "tests/kestrane/FormFixture.h"

namespace kestrane::testing {
namespace {

class AutoPollTest : public FormTest {
 protected:
  // Types the minutes and ticks the box, as the user would.
  void TickWith(const QString& minutes) {
    form.Edit1->setText(minutes);
    if (form.CheckBox1->isChecked()) QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    ASSERT_TRUE(form.CheckBox1->isChecked());
  }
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
       {"", " 10", "10 ", "+10", "-5", "1,5", "1.5", "abc", "１０", "35792", "2147483647", "0", "000"}) {
    TickWith("10");
    ASSERT_TRUE(form.Timer1->Active());
    TickWith(QString::fromUtf8(text));
    EXPECT_EQ(form.Timer1->Interval(), 0u) << text;
    EXPECT_FALSE(form.Timer1->Active()) << text;
    EXPECT_TRUE(Red()) << text;
    EXPECT_TRUE(form.CheckBox1->isChecked());
  }
}

TEST_F(AutoPollTest, UntickingStopsTheTimerAndKeepsTheColour) {
  TickWith("x");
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
  form.Edit1->setText("x");
  EXPECT_EQ(form.Timer1->Interval(), 180000u);
  EXPECT_FALSE(Red());
}

TEST_F(AutoPollTest, NumberAboveInt32RaisesTheConversionError) {
  TickWith("1");
  TickWith("x");  // red
  form.Edit1->setText("99999999999");
  form.CheckBox1->setChecked(true);
  try {
    form.CheckBox1Click(form.CheckBox1);
    FAIL() << "no conversion error";
  } catch (const fw::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'99999999999' is not a valid integer value");
  }
  EXPECT_FALSE(Red());  // the colour was reset before the conversion
}

// Through the widgets: the application object shows the conversion error
// and the window goes on working.
TEST_F(AutoPollTest, ConversionErrorIsShownAndTheWindowGoesOn) {
  std::vector<std::string> shown;
  const fw::MessageBoxHandler previous = fw::Application().SetHandler(
      {.messageBox = nullptr, .showException = [&](const std::string& m) { shown.push_back(m); }});
  TickWith("2");
  TickWith("2147483648");
  fw::Application().SetHandler(previous);
  EXPECT_EQ(shown, std::vector<std::string>{"'2147483648' is not a valid integer value"});
  EXPECT_EQ(form.Timer1->Interval(), 0u);  // as the untick before it left it
  EXPECT_FALSE(Red());
  TickWith("4");
  EXPECT_EQ(form.Timer1->Interval(), 240000u);
}

TEST_F(AutoPollTest, AnythingTypedIsHandled) {
  std::vector<std::string> shown;
  const fw::MessageBoxHandler previous = fw::Application().SetHandler(
      {.messageBox = nullptr, .showException = [&](const std::string& m) { shown.push_back(m); }});
  const QString entries[] = {QString(1000, '9'),
                             QString(1000, 'x'),
                             QString("1") + QChar(0) + "x",
                             QString::fromUtf8("😀"),
                             QString::fromUtf8("٣"),
                             "\t5",
                             "0x10"};
  for (const QString& entry : entries) TickWith(entry);
  fw::Application().SetHandler(previous);
  EXPECT_EQ(shown.size(), 1u);  // only the long digit string overflows
  EXPECT_EQ(form.Timer1->Interval(), 0u);
  EXPECT_TRUE(Red());
}

TEST_F(AutoPollTest, TimerTickRunsThePoll) {
  AddMeter(5);
  Search();
  TickWith("1");
  QTimer* timer = form.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  bus.ClearCalls();
  ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
  EXPECT_EQ(Cell(1, 1), "         Ду50");
  EXPECT_FALSE(bus.Calls().empty());
}

}  // namespace
}  // namespace kestrane::testing
