/*
 * Tests the poll button. For every meter found by a search, the poll reads its registers and fills
 * one grid row with DN, state, flow, volume and hours. A failed attempt is retried, and after the
 * last failed attempt the row shows no link. The tests check the decoded texts, the locale's
 * decimal separator, the sleep timing of an attempt and the in-progress marker. SearchThenPoll
 * clears the records after the search, so only the poll's sleeps and link calls are counted. Row
 * gathers the six cells of a row.
 */
#include <QLocale>

#include "tests/kestrane/FormFixture.h"

namespace kestrane::testing {
namespace {

class MeterPollTest : public FormTest {
 protected:
  // One test changes the default locale; putting C back keeps later tests formatting numbers with
  // a dot.
  void TearDown() override { QLocale::setDefault(QLocale::c()); }

  // Searches, then polls with a fresh record of sleeps and link calls.
  void SearchThenPoll() {
    Search();
    recorder.ClearSleeps();
    bus.ClearCalls();
    Poll();
  }
  QStringList Row(int row) const {
    QStringList cells;
    for (int col = 0; col < 6; ++col) cells << Cell(col, row);
    return cells;
  }
};

const QString kLabel5 = "           5";
const QString kBlank = "     ";

TEST_F(MeterPollTest, Dn50ReadingFillsTheRow) {
  AddMeter(5);
  SearchThenPoll();
  EXPECT_EQ(Row(1),
            QStringList({kLabel5, "         Ду50", "          OK ", "5.62430", "12345.67890", "1234.5"}));
  // The decoded counts map to the shown cells: DN code 7 shows as Ду50, 123456789 / 10000 gives
  // 12345.67890, and 12345 / 10 gives 1234.5.
  EXPECT_EQ(form.DnCode(), 7);
  EXPECT_EQ(form.VolumeCount(), 123456789u);
  EXPECT_EQ(form.HoursCount(), 12345u);
  EXPECT_FALSE(bus.Open());
}

// An answer late once on the last register is not taken for the retry's
// first one: the row shows the meter's reading, not a false ERROR.
TEST_F(MeterPollTest, AnAnswerLateOnceIsNeverReadAsTheNextRegister) {
  bus.SetAutoDirection(true);
  AddMeter(5, kDn50Reading<>, meter::Faults{.lateOnceOn = 11});
  SearchThenPoll();
  EXPECT_EQ(Row(1),
            QStringList({kLabel5, "         Ду50", "          OK ", "5.62430", "12345.67890", "1234.5"}));
}

TEST_F(MeterPollTest, UsesTheLocaleDecimalSeparator) {
  // The Russian locale makes every number cell use a comma.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  AddMeter(5);
  SearchThenPoll();
  EXPECT_EQ(Cell(3, 1), "5,62430");
  EXPECT_EQ(Cell(4, 1), "12345,67890");
  EXPECT_EQ(Cell(5, 1), "1234,5");
}

TEST_F(MeterPollTest, OneAttemptReadsSevenRegistersWithPollTiming) {
  AddMeter(5);
  SearchThenPoll();
  std::vector<unsigned> expected;
  // For each register there is 500 ms, eight sleeps of 15 ms, then 500 ms, or 1500 ms after
  // register 0. That is 1120 ms a register, so seven registers plus the extra 1000 ms give 8840
  // ms.
  for (int reg : busproto::kPollRegisters) {
    expected.push_back(500);
    for (int i = 0; i < 8; ++i) expected.push_back(15);
    expected.push_back(reg == 0 ? 1500 : 500);
  }
  EXPECT_EQ(recorder.Sleeps(), expected);
  EXPECT_EQ(recorder.TotalMs(), 8840u);
  EXPECT_EQ(bus.Calls().front().what, "com 1");
  EXPECT_EQ(bus.Calls()[1].what, "open");
  EXPECT_EQ(bus.Calls().back().what, "close");
}

TEST_F(MeterPollTest, ErrorAndDepositStates) {
  AddMeter(1, With(kDn50Reading<>, 0, 1));    // reports an error
  AddMeter(2, With(kDn50Reading<>, 11, 10));  // deposits
  AddMeter(3, With(kDn50Reading<>, 11, 200));
  SearchThenPoll();
  EXPECT_EQ(Cell(2, 1), "      ERROR ");
  // With an ERROR state, the flow cell is three spaces, while DN, volume and hours are still
  // filled.
  EXPECT_EQ(Cell(3, 1), "   ");
  EXPECT_EQ(Cell(1, 1), "         Ду50");
  EXPECT_EQ(Cell(4, 1), "12345.67890");
  EXPECT_EQ(Cell(5, 1), "1234.5");
  EXPECT_EQ(Cell(2, 2), "OK,отложения! ");
  EXPECT_EQ(Cell(2, 3), "          OK ");
}

TEST_F(MeterPollTest, UnknownDnShowsRawMarkedCounts) {
  meter::DataBytes bytes = With(kDn50Reading<>, 12, 0x00);
  // These bytes give an unknown DN, so the values are raw counts marked "  *"; 0x90 is 144, shown
  // as 144.00000.
  bytes[1] = 0x90;
  bytes[2] = 0x00;
  AddMeter(5, bytes);
  SearchThenPoll();
  EXPECT_EQ(Cell(1, 1), "   Нет данных");
  EXPECT_EQ(Cell(3, 1), "144.00000  *");
  EXPECT_EQ(Cell(4, 1), "123456789.00000  *");
  EXPECT_EQ(form.DnCode(), 0);
}

TEST_F(MeterPollTest, DeviceFailingItsFirstAttemptIsReadOnTheSecond) {
  meter::Meter& meter = AddMeter(5);
  Search();
  meter.MutableFaults().garbledChecksum = true;
  QStringList afterFirstAttempt;
  sleeper.afterSleep = [&](long) {
    // The first sleep of attempt 2 (its marker is back): attempt 1 is over.
    if (afterFirstAttempt.isEmpty() && recorder.Sleeps().size() == 71) {
      afterFirstAttempt = Row(1);
      meter.MutableFaults().garbledChecksum = false;
    }
  };
  recorder.ClearSleeps();
  Poll();
  // While an attempt runs, the label carries the "  *" marker and the other cells hold blank
  // placeholders.
  EXPECT_EQ(afterFirstAttempt, QStringList({kLabel5 + "  *", kBlank, "  ", kBlank, kBlank, kBlank}));
  EXPECT_EQ(Row(1),
            QStringList({kLabel5, "         Ду50", "          OK ", "5.62430", "12345.67890", "1234.5"}));
  // The failed attempt and the successful retry each take 8840 ms.
  EXPECT_EQ(recorder.TotalMs(), 2 * 8840u);
}

TEST_F(MeterPollTest, SilentDeviceGetsThreeAttemptsThenNoLink) {
  AddMeter(5);
  AddMeter(9);
  SearchThenPoll();  // fills both rows
  bus.FindMeter(5)->MutableFaults().silent = true;
  recorder.ClearSleeps();
  Poll();
  EXPECT_EQ(Row(1), QStringList({kLabel5, kBlank, "     Нет связи ", kBlank, kBlank, kBlank}));
  EXPECT_EQ(Cell(1, 2), "         Ду50");
  // Address 5 uses three failed attempts, then address 9 is read in one, giving 4 × 8840 ms.
  EXPECT_EQ(recorder.TotalMs(), 3 * 8840u + 8840u);
}

TEST_F(MeterPollTest, MarkerShowsWhileAnAttemptRuns) {
  AddMeter(5);
  Search();
  QSet<QString> labels;
  sleeper.afterSleep = [&](long) { labels.insert(Cell(0, 1)); };
  Poll();
  EXPECT_TRUE(labels.contains(kLabel5 + "  *"));
  EXPECT_EQ(Cell(0, 1), kLabel5);
}

TEST_F(MeterPollTest, WithNoDeviceFoundTouchesNothing) {
  AddMeter(5);
  // A poll before any search has no devices to read and changes nothing.
  Poll();  // before any search
  Search();
  bus.FindMeter(5)->MutableFaults().silent = true;
  Search();  // finds none
  ASSERT_EQ(form.FoundCount(), 0);
  const QStringList row = Row(1);
  bus.ClearCalls();
  recorder.ClearSleeps();
  Poll();
  // With no device found, the poll neither touches the bus nor sleeps, and the blank row stays as
  // it was.
  EXPECT_TRUE(bus.Calls().empty());
  EXPECT_TRUE(recorder.Sleeps().empty());
  EXPECT_EQ(Row(1), row);
  EXPECT_EQ(form.StringGrid1->RowCount(), 2);
}

}  // namespace
}  // namespace kestrane::testing
