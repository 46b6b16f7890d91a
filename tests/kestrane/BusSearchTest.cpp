/*
 * Tests the search button. The search probes bus addresses 0 to 255, lists the addresses that
 * answer as grid rows in ascending order, and reports progress in the status bar. The tests check
 * the sleep timing of each probe, the port calls and the grid after a later search. Label and
 * Status build the exact padded texts the window is expected to show. Meters are added to the
 * simulated bus before Search, and sleeper hooks look at the window between sleeps.
 */
#include <numeric>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>

#include "tests/kestrane/FormFixture.h"

namespace kestrane::testing {
namespace {

using BusSearchTest = FormTest;

// Eleven spaces are placed before the number, whatever its number of digits.
QString Label(int address) { return "           " + QString::number(address); }
QString Status(int checked, int found) {
  return "     Проверено: " + QString::number(checked) + " ,  найдено:  " + QString::number(found);
}

TEST_F(BusSearchTest, ListsDevicesInAddressOrder) {
  AddMeter(200);
  AddMeter(0);
  AddMeter(5);
  Search();

  EXPECT_EQ(form.FoundCount(), 3);
  // The meters are added as 200, 0, 5 but are listed as 0, 5, 200, because the probes run in
  // address order.
  EXPECT_EQ(form.FoundAddresses(), std::vector<std::int32_t>({0, 5, 200}));
  // RowCount includes the header row, so three devices give 4 rows.
  ASSERT_EQ(form.StringGrid1->RowCount(), 4);
  EXPECT_EQ(Cell(0, 1), Label(0));
  EXPECT_EQ(Cell(0, 2), Label(5));
  EXPECT_EQ(Cell(0, 3), Label(200));
  for (int row = 1; row <= 3; ++row)
    for (int col = 1; col < 6; ++col) EXPECT_EQ(Cell(col, row).trimmed(), "") << col << "," << row;
  // The summary counts 255 addresses checked. The progress bar goes back to 0 and the port is
  // closed.
  EXPECT_EQ(form.StatusBar1->currentMessage(), Status(255, 3));
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  EXPECT_FALSE(bus.Open());
}

TEST_F(BusSearchTest, EveryAddressAnswering) {
  for (int address = 0; address <= 255; ++address) AddMeter(static_cast<std::uint8_t>(address));
  Search();
  ASSERT_EQ(form.FoundCount(), 256);
  EXPECT_EQ(form.StringGrid1->RowCount(), 257);
  std::vector<std::int32_t> everyAddress(256);
  std::iota(everyAddress.begin(), everyAddress.end(), 0);
  EXPECT_EQ(form.FoundAddresses(), everyAddress);
  EXPECT_EQ(Cell(0, 256), Label(255));
  // When address 255 answers, the final status is the bare address "255" and not the summary line.
  EXPECT_EQ(form.StatusBar1->currentMessage(), "255");
}

TEST_F(BusSearchTest, FindingNoneLeavesOneBlankRow) {
  Search();
  EXPECT_EQ(form.FoundCount(), 0);
  // With nothing found, the header and one blank row remain, so RowCount is 2.
  EXPECT_EQ(form.StringGrid1->RowCount(), 2);
  for (int col = 0; col < 6; ++col) EXPECT_EQ(Cell(col, 1).trimmed(), "");
  EXPECT_EQ(form.StatusBar1->currentMessage(), Status(255, 0));
}

TEST_F(BusSearchTest, DeviceAt255LeavesItsAddressAsStatus) {
  AddMeter(255);
  Search();
  EXPECT_EQ(form.StatusBar1->currentMessage(), "255");
  EXPECT_EQ(Cell(0, 1), Label(255));
}

TEST_F(BusSearchTest, StatusCountsDevicesFoundBeforeEachAddress) {
  AddMeter(3);
  AddMeter(9);
  QStringList seen;
  // The hook runs after every virtual sleep and records the status only when it differs from the
  // last one recorded.
  sleeper.afterSleep = [&](long) {
    const QString text = form.StatusBar1->currentMessage();
    if (seen.isEmpty() || seen.back() != text) seen << text;
  };
  Search();
  EXPECT_TRUE(seen.contains(Status(3, 0)));
  // After address 3 has answered, the count reads 1 while address 4 is being checked.
  EXPECT_TRUE(seen.contains(Status(4, 1)));
  EXPECT_TRUE(seen.contains(Status(17, 2)));
}

TEST_F(BusSearchTest, ProbesEveryAddressWithSearchTiming) {
  Search();
  // These are the ten sleeps for one address: 50 + 7×15 + 10 + 500 = 665 ms, so 256 addresses make
  // 256 × 665 ms of virtual time.
  const std::vector<unsigned> perAddress = {50, 15, 15, 15, 15, 15, 15, 15, 10, 500};
  const auto& sleeps = recorder.Sleeps();
  // Exactly 2560 sleeps, ten for each address, with no extras before or after.
  ASSERT_EQ(sleeps.size(), 256 * perAddress.size());
  for (std::size_t i = 0; i < sleeps.size(); ++i) ASSERT_EQ(sleeps[i], perAddress[i % 10]) << i;
  EXPECT_EQ(recorder.TotalMs(), 256ull * 665);

  const auto& calls = bus.Calls();
  ASSERT_GE(calls.size(), 2u);
  // The port number is set before the port opens, and close is the last call.
  EXPECT_EQ(calls[0].what, "com 1");
  EXPECT_EQ(calls[1].what, "open");
  EXPECT_EQ(calls.back().what, "close");
}

TEST_F(BusSearchTest, UsesThePortChosenInTheMenu) {
  // The COM2 menu choice applies to the next search, which selects "com 2".
  form.COM21->trigger();
  Search();
  EXPECT_EQ(bus.Calls().front().what, "com 2");
}

TEST_F(BusSearchTest, SearchAfterPollShrinksTheGrid) {
  for (std::uint8_t address : {1, 2, 3, 4, 5}) AddMeter(address);
  Search();
  Poll();
  ASSERT_EQ(Cell(1, 5), "         Ду50");
  // Silencing addresses 2 and 3 means the second search finds only 1, 4 and 5. The cells filled by
  // the earlier poll are blanked, and the grid shrinks to 4 rows.
  bus.FindMeter(2)->MutableFaults().silent = true;
  bus.FindMeter(3)->MutableFaults().silent = true;
  Search();
  ASSERT_EQ(form.StringGrid1->RowCount(), 4);
  EXPECT_EQ(Cell(0, 1), Label(1));
  EXPECT_EQ(Cell(0, 2), Label(4));
  EXPECT_EQ(Cell(0, 3), Label(5));
  for (int row = 1; row <= 3; ++row)
    for (int col = 1; col < 6; ++col) EXPECT_EQ(Cell(col, row).trimmed(), "") << col << "," << row;
}

// The grid repaints itself while the handler still runs: the new label is on
// the screen before the event loop gets a chance to paint.
TEST_F(BusSearchTest, FoundDeviceReachesTheScreenDuringTheSearch) {
  AddMeter(0);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect labelCell = form.StringGrid1->visualItemRect(form.StringGrid1->item(0, 0));
  // The label cell is mapped into form coordinates because grabWindow takes coordinates relative
  // to the form's window.
  const QPoint origin = form.StringGrid1->viewport()->mapTo(&form, labelCell.topLeft());
  const auto grabLabel = [&] {
    return screen->grabWindow(form.winId(), origin.x(), origin.y(), labelCell.width(), labelCell.height())
        .toImage();
  };
  const QImage before = grabLabel();
  QImage during;
  sleeper.afterSleep = [&](long) {
    // The label is grabbed once, at the first sleep after the device has been counted, while the
    // search is still running.
    if (form.FoundCount() == 1 && during.isNull()) during = grabLabel();
  };
  Search();
  ASSERT_FALSE(during.isNull());
  // A changed image proves the grid was repainted before the handler returned.
  EXPECT_NE(before, during);
}

}  // namespace
}  // namespace kestrane::testing
