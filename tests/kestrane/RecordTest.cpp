// "Записывать в файл…": the poller's record of a session is the record
// `flowbus watch --csv` keeps of the same readings, row for row, and one
// parser reads both. The file is written off the GUI thread: a file moved
// away is started anew, a failing or hung disk neither loses rows silently
// nor holds the window up.

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <QAction>
#include <QLabel>
#include <QStatusBar>

#include "flowbus/CsvRecord.h"
#include "records/RecordLoader.h"
#include "testing/ApplicationRecorder.h"
#include "tests/flowbus/BusFixture.h"
#include "tests/kestrane/FormFixture.h"
#include "tests/support/Deadline.h"
#include "tests/support/TempTree.h"
#include "trend/RecordWriter.h"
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

// The writer's thread puts the rows in the file: waits (bounded) until `count` lines are there.
bool WaitForLines(const QString& path, std::size_t count) {
  return QTest::qWaitFor([&] { return Lines(path).size() >= count; }, 60000);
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
  form.Trends().StopRecording();  // what is queued is written first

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
  ASSERT_TRUE(WaitForLines(path, 2));
  EXPECT_EQ(Lines(path).size(), 2u);  // the poll before recording began is not in it

  TForm1 next(bus, sleeper);
  EXPECT_FALSE(next.Trends().RecordAction->isChecked());
  EXPECT_EQ(trend::Trends::RememberedRecordFile(), path);

  form.Trends().RecordAction->trigger();  // off
  EXPECT_FALSE(form.Trends().Readings().Recording());
  Poll();
  EXPECT_EQ(Lines(path).size(), 2u);
}

// The main window's status bar names the file recorded to and the rows on
// its disk while recording, and nothing once it stops.
TEST_F(RecordTest, TheStatusBarShowsTheFileAndItsRowsWhileRecording) {
  AddMeter(1);
  AddMeter(2);
  Search();
  const QLabel* label = form.Trends().RecordLabel;
  EXPECT_TRUE(label->isHidden());
  const QString path = tree.Path(QStringLiteral("days.csv"));
  ASSERT_TRUE(form.Trends().StartRecording(path));
  EXPECT_FALSE(label->isHidden());
  EXPECT_EQ(label->text(), QStringLiteral("Запись: days.csv, 0 строк"));
  EXPECT_EQ(label->toolTip(), path);
  EXPECT_TRUE(form.StatusBar1->isAncestorOf(label));
  Poll();
  ASSERT_TRUE(QTest::qWaitFor([&] { return label->text().endsWith(QStringLiteral(", 2 строки")); }, 60000))
      << label->text().toStdString();
  recorder.Clock().Advance(std::chrono::minutes(10));
  Poll();
  ASSERT_TRUE(QTest::qWaitFor([&] { return label->text().endsWith(QStringLiteral(", 4 строки")); }, 60000))
      << label->text().toStdString();
  EXPECT_EQ(Lines(path).size(), 5u);

  form.Trends().StopRecording();
  EXPECT_TRUE(label->isHidden());
  EXPECT_TRUE(label->text().isEmpty());
}

TEST_F(RecordTest, AFileOfOtherColumnsIsRefusedAndLeftAlone) {
  fw::fake::ApplicationRecorder shown;
  const QString path = tree.Write(QStringLiteral("other.csv"), "address\n1\n");
  EXPECT_FALSE(form.Trends().StartRecording(path));
  EXPECT_FALSE(form.Trends().RecordAction->isChecked());
  ASSERT_EQ(shown.Messages().size(), 1u);
  EXPECT_EQ(shown.Messages()[0].text, "Запись не начата: в файле «" + path.toStdString() +
                                          "» другие столбцы, чем в записи показаний; выберите другой файл.");
  EXPECT_EQ(Lines(path), (std::vector<std::string>{"address", "1"}));
}

// A disk whose writes, once it hangs, wait until the test lets them go; then
// they go through, or fail as a dead disk's would. Shared with the file calls,
// so a writer left behind in a write never outlives it.
struct HangingDisk {
  std::mutex mutex;
  std::condition_variable changed;
  bool hanging = false;
  bool released = false;
  bool failWhenReleased = false;
  int held = 0;  // writes waiting

  static records::FileCalls CallsOf(const std::shared_ptr<HangingDisk>& disk) {
    return {[disk](int fd, const char* data, std::size_t size) -> long {
              {
                std::unique_lock lock(disk->mutex);
                if (disk->hanging) {
                  ++disk->held;
                  disk->changed.notify_all();
                  disk->changed.wait(lock, [&] { return disk->released; });
                  if (disk->failWhenReleased) {
                    errno = EIO;
                    return -1;
                  }
                }
              }
              return records::SystemFileCalls().write(fd, data, size);
            },
            records::SystemFileCalls().sync};
  }
  void Hang() {
    std::lock_guard lock(mutex);
    hanging = true;
  }
  bool WaitUntilHeld() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [this] { return held > 0; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

// Lets a hanging disk go however the test ends, before the window is closed.
struct ReleaseAtEnd {
  std::shared_ptr<HangingDisk> disk;
  ~ReleaseAtEnd() { disk->Release(); }
};

class RecordToDiskTest : public RecordTest {
 protected:
  RecordToDiskTest() {
    AddMeter(1);
    AddMeter(2);
    Search();
  }
  void PollBounded(const char* what) {
    const test_support::Deadline deadline(what, std::chrono::seconds(120));
    Poll();
  }
  trend::Trends& trends() { return form.Trends(); }
  static bool Shown(const QLabel* label) { return !label->isHidden(); }
};

// Archived by hand or by a monthly job, removed, or replaced by an editor
// that saves by renaming: the rows after it go to the file now at the path,
// each row in one file once.
TEST_F(RecordToDiskTest, AFileMovedFromItsPathIsStartedAnewWithoutLosingOrRepeatingARow) {
  enum class Move { kArchived, kRemoved, kReplacedByACopy };
  for (const Move move : {Move::kArchived, Move::kRemoved, Move::kReplacedByACopy}) {
    SCOPED_TRACE(static_cast<int>(move));
    const QString path = tree.Path(QStringLiteral("site-%1.csv").arg(static_cast<int>(move)));
    const QString archived = path + QStringLiteral(".1");
    ASSERT_TRUE(trends().StartRecording(path));
    Poll();
    ASSERT_TRUE(WaitForLines(path, 3));
    const std::vector<std::string> before = Lines(path);
    switch (move) {
      case Move::kArchived:
        ASSERT_TRUE(QFile::rename(path, archived));
        break;
      case Move::kRemoved:
        ASSERT_TRUE(QFile::remove(path));
        break;
      case Move::kReplacedByACopy:
        std::filesystem::copy_file(path.toStdString(), archived.toStdString());
        std::filesystem::rename(archived.toStdString(), path.toStdString());
        break;
    }
    for (int poll = 0; poll < 2; ++poll) {
      recorder.Clock().Advance(std::chrono::minutes(10));
      Poll();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(trends().RecordNote); }, 60000));
    EXPECT_TRUE(trends().RecordNote->text().contains(QStringLiteral("начат новый")))
        << trends().RecordNote->text().toStdString();
    EXPECT_TRUE(trends().RecordNote->toolTip().endsWith(path))
        << trends().RecordNote->toolTip().toStdString();
    EXPECT_FALSE(Shown(trends().RecordError));
    trends().StopRecording();
    EXPECT_FALSE(Shown(trends().RecordNote));

    const std::vector<std::string> now = Lines(path);
    const std::string& header = before[0];
    EXPECT_EQ(std::count(now.begin(), now.end(), header), 1);
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(now[0], header);
    std::vector<std::string> rows(now.begin() + 1, now.end());
    if (move == Move::kArchived) {
      EXPECT_EQ(Lines(archived), before);  // nothing more went there
    }
    if (move != Move::kReplacedByACopy) rows.insert(rows.end(), before.begin() + 1, before.end());
    EXPECT_EQ(rows.size(), 6u);  // three polls of two meters
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()).size(), rows.size());
  }
}

// The disk fills up, empties, fills again: the red note says so while rows
// wait; they go out with the next poll that can write them; at the stop the
// user learns how many never reached the file.
TEST_F(RecordToDiskTest, AFailingDiskIsShownAndTheRowsItDidNotTakeAreCountedAtTheStop) {
  fw::fake::ApplicationRecorder shown;
  auto full = std::make_shared<std::atomic<bool>>(false);
  trends().Readings().SetFileCalls({[full](int fd, const char* data, std::size_t size) -> long {
                                      if (*full) {
                                        errno = ENOSPC;
                                        return -1;
                                      }
                                      return records::SystemFileCalls().write(fd, data, size);
                                    },
                                    records::SystemFileCalls().sync});
  const QString path = tree.Path(QStringLiteral("full.csv"));
  ASSERT_TRUE(trends().StartRecording(path));
  *full = true;
  Poll();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(trends().RecordError); }, 60000));
  EXPECT_TRUE(trends().RecordError->text().contains(QStringLiteral("ждут следующего опроса")));
  EXPECT_TRUE(trends().RecordError->text().endsWith(QStringLiteral(": нет места на диске")))
      << trends().RecordError->text().toStdString();
  EXPECT_EQ(Lines(path).size(), 1u);

  *full = false;
  Poll();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Shown(trends().RecordError); }, 60000));
  EXPECT_EQ(Lines(path).size(), 5u);  // both polls, once

  *full = true;
  Poll();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(trends().RecordError); }, 60000));
  trends().StopRecording();
  ASSERT_EQ(shown.Messages().size(), 1u);
  EXPECT_EQ(shown.Messages()[0].text,
            "2 показания не записаны в файл " + path.toStdString() + ": файл их не принял.");
  EXPECT_FALSE(Shown(trends().RecordError));
  EXPECT_FALSE(trends().RecordAction->isChecked());
  EXPECT_EQ(Lines(path).size(), 5u);
}

// A poll returns while the disk holds a write; a stop then waits for the
// rows still queued and writes them all.
TEST_F(RecordToDiskTest, PollsGoOnWhileTheDiskHangsAndTheStopWritesWhatIsQueued) {
  fw::fake::ApplicationRecorder shown;
  const auto disk = std::make_shared<HangingDisk>();
  const ReleaseAtEnd release{disk};
  trends().Readings().SetFileCalls(HangingDisk::CallsOf(disk));
  trends().Readings().SetStopWait(std::chrono::minutes(2));  // a busy machine's disk, not a hung one
  const QString path = tree.Path(QStringLiteral("slow.csv"));
  ASSERT_TRUE(trends().StartRecording(path));
  disk->Hang();
  PollBounded("a poll while the disk hangs");
  ASSERT_TRUE(disk->WaitUntilHeld());
  PollBounded("a poll while a write is held");  // the write is held for sure now
  EXPECT_EQ(trends().Readings().TrackOf(1)->size(), 2u);
  EXPECT_EQ(Lines(path).size(), 1u);

  std::thread releaser([&] { disk->Release(); });
  trends().StopRecording();
  releaser.join();
  EXPECT_EQ(shown.Messages().size(), 0u);
  EXPECT_EQ(Lines(path).size(), 5u);
}

// The window closes with the disk hung: the stop gives up waiting, the user
// learns how many rows did not reach the file, and the writer left behind
// writes nothing more once the disk comes back.
TEST_F(RecordToDiskTest, AHungDiskDoesNotHoldTheCloseUpAndTheRowsNotWrittenAreTold) {
  fw::fake::ApplicationRecorder shown;
  const auto disk = std::make_shared<HangingDisk>();
  const ReleaseAtEnd release{disk};
  trends().Readings().SetFileCalls(HangingDisk::CallsOf(disk));
  trends().Readings().SetStopWait(std::chrono::milliseconds(100));  // the disk is held: it never finishes
  const QString path = tree.Path(QStringLiteral("hung.csv"));
  ASSERT_TRUE(trends().StartRecording(path));
  disk->Hang();
  disk->failWhenReleased = true;
  PollBounded("a poll while the disk hangs");
  ASSERT_TRUE(disk->WaitUntilHeld());
  PollBounded("a poll while a write is held");
  {
    const test_support::Deadline deadline("the close on a hung disk", std::chrono::seconds(120));
    form.close();
  }
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(trends().Readings().Recording());
  ASSERT_EQ(shown.Messages().size(), 1u);
  EXPECT_EQ(shown.Messages()[0].text, "4 показания не записаны в файл " + path.toStdString() +
                                          ": запись не закончилась вовремя, диск не отвечает.");

  disk->Release();
  ASSERT_TRUE(QTest::qWaitFor([] { return trend::RecordWriter::Running() == 0; }, 60000));
  EXPECT_EQ(Lines(path).size(), 1u);
}

}  // namespace
}  // namespace kestrane::testing
