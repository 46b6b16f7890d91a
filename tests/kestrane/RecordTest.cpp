// "Записывать в файл…": the poller's record of a session is the record
// `flowbus watch --csv` keeps of the same readings, row for row, and one
// parser reads both.

#include <fstream>
#include <sstream>

#include <QAction>

#include "flowbus/CsvRecord.h"
#include "records/RecordLoader.h"
#include "testing/ApplicationRecorder.h"
#include "tests/flowbus/BusFixture.h"
#include "tests/kestrane/FormFixture.h"
#include "tests/support/TempTree.h"
#include "trend/Trends.h"

namespace kestrane::testing {
namespace {

using flowbus::testing::VirtualWallClock;

std::vector<std::string> Lines(const QString& path) {
  std::ifstream in(path.toStdString());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A row without its time, which depends on how long each program took to get there.
std::string WithoutTime(const std::string& row) { return row.substr(row.find(',')); }

// Meters 1 (reads), 2 (an error), 3 (deposits), 4 (no DN) and 9 (silent).
template <typename AddMeterFn>
void AddSite(AddMeterFn add) {
  add(1, kDn50Reading<>, meter::Faults{});
  add(2, With(kDn50Reading<>, 0, 1), meter::Faults{});
  add(3, With(kDn50Reading<>, 11, 10), meter::Faults{});
  add(4, With(With(kDn50Reading<>, 12, 0x0E), 2, 0), meter::Faults{});
  add(9, kDn50Reading<>, meter::Faults{.silent = true});
}

// flowbus watch over its own simulated bus, two polls ten minutes apart.
class FlowbusWatch : public flowbus::testing::BusTest {
 public:
  void TestBody() override {}
  void Run(const std::string& csvPath) {
    AddSite([this](std::uint8_t address, const meter::DataBytes& bytes, const meter::Faults& faults) {
      AddMeter(address, bytes, faults);
    });
    auto opened = flowbus::CsvRecord::Open(csvPath, false, false, clock.Now(), {});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<flowbus::CsvRecord>>(opened));
    auto& record = *std::get<std::unique_ptr<flowbus::CsvRecord>>(opened);
    flowbus::WatchOptions options({1, 2, 3, 4, 9}, std::chrono::minutes(10), flowbus::Format::kCsv, false, 2,
                                  {&record});
    flowbus::RunWatch(context, options);
    EXPECT_EQ(record.Finish(), 0u);
  }
};

class RecordTest : public FormTest {
 protected:
  RecordTest() {
    form.Trends().Readings().SetClock([this] {
      return VirtualWallClock::kStart +
             std::chrono::duration_cast<records::WallTime::duration>(recorder.Clock().Now());
    });
  }
  test_support::TempTree tree;
};

TEST_F(RecordTest, TheSessionsRecordHoldsTheRowsFlowbusWatchWritesForTheSameReadings) {
  std::vector<meter::Meter*> silentLater;
  AddSite([&](std::uint8_t address, const meter::DataBytes& bytes, const meter::Faults& faults) {
    meter::Meter& added = AddMeter(address, bytes);
    if (faults.silent) silentLater.push_back(&added);  // found by the search, silent after it
  });
  Search();
  ASSERT_EQ(form.FoundCount(), 5);
  for (meter::Meter* meter : silentLater) meter->MutableFaults().silent = true;
  const QString poller = tree.Path(QStringLiteral("kestrane.csv"));
  ASSERT_TRUE(form.Trends().StartRecording(poller));
  EXPECT_TRUE(form.Trends().RecordAction->isChecked());
  Poll();
  recorder.Clock().Advance(std::chrono::minutes(10));
  Poll();

  const QString watched = tree.Path(QStringLiteral("flowbus.csv"));
  FlowbusWatch watch;
  watch.Run(watched.toStdString());

  const std::vector<std::string> ours = Lines(poller), theirs = Lines(watched);
  ASSERT_EQ(ours.size(), 11u);  // the header and five readings a poll
  ASSERT_EQ(theirs.size(), ours.size());
  EXPECT_EQ(ours[0], theirs[0]);
  for (std::size_t i = 1; i < ours.size(); ++i) EXPECT_EQ(WithoutTime(ours[i]), WithoutTime(theirs[i])) << i;
  EXPECT_NE(ours[5].find(",9,no_answer,"), std::string::npos) << ours[5];
  EXPECT_NE(ours[2].find(",2,error,ERROR,50,,"), std::string::npos) << ours[2];

  const records::LoadedRecord both = records::LoadRecord({poller.toStdString(), watched.toStdString()});
  ASSERT_EQ(both.error, std::nullopt);
  EXPECT_EQ(both.rows, 20);
  EXPECT_EQ(both.tracks.size(), 5u);
}

TEST_F(RecordTest, TheChosenFileIsRememberedAndRecordingIsOffAtTheNextStart) {
  AddMeter(1);
  Search();
  EXPECT_FALSE(form.Trends().RecordAction->isChecked());  // nothing written unasked
  Poll();
  const QString path = tree.Path(QStringLiteral("site.csv"));
  ASSERT_TRUE(form.Trends().StartRecording(path));
  Poll();
  EXPECT_EQ(trend::Trends::RememberedRecordFile(), path);
  EXPECT_EQ(Lines(path).size(), 2u);  // the poll before recording began is not in it

  TForm1 next(bus, sleeper);
  EXPECT_FALSE(next.Trends().RecordAction->isChecked());
  EXPECT_EQ(trend::Trends::RememberedRecordFile(), path);

  form.Trends().RecordAction->trigger();  // off
  EXPECT_FALSE(form.Trends().Readings().Recording());
  Poll();
  EXPECT_EQ(Lines(path).size(), 2u);
}

TEST_F(RecordTest, AFileOfOtherColumnsIsRefusedAndLeftAlone) {
  fw::fake::ApplicationRecorder shown;
  const QString path = tree.Write(QStringLiteral("other.csv"), "address\n1\n");
  EXPECT_FALSE(form.Trends().StartRecording(path));
  EXPECT_FALSE(form.Trends().RecordAction->isChecked());
  ASSERT_EQ(shown.Messages().size(), 1u);
  EXPECT_NE(shown.Messages()[0].text.find("other columns"), std::string::npos) << shown.Messages()[0].text;
  EXPECT_EQ(Lines(path), (std::vector<std::string>{"address", "1"}));
}

}  // namespace
}  // namespace kestrane::testing
