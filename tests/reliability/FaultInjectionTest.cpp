// The three kinds of bus operation on a line full of trouble, in virtual
// time: noise between frames and while RTS is on, late, echoed, short, long,
// garbled and misaddressed answers, and meters that vanish for a while. Each
// operation takes exactly its paced time, shows what it should, and leaves
// the port so that the next operation works.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "busproto/Frame.h"
#include "doravel/Form1.h"
#include "kestrane/Form1.h"
#include "meter/DemoMeters.h"
#include "meterdecode/GridTexts.h"
#include "tests/reliability/FaultyLine.h"
#include "tests/support/QStringPrinter.h"

namespace reliability {
namespace {

using std::chrono::milliseconds;

constexpr unsigned long long kSearchMs = 256 * 665;
constexpr unsigned long long kAttemptMs = 8840;
constexpr unsigned long long kDiscoveryMs = 256 * 530;
constexpr unsigned long long kAddressChangeMs = 2580;

meter::Faults Silent() { return {.silent = true}; }
meter::Faults Garbled() { return {.garbledChecksum = true}; }
meter::Faults WrongAddress() { return {.wrongAddress = true}; }
meter::Faults Echo() { return {.echo = true}; }
meter::Faults Short(int missing) { return {.missingBytes = missing}; }
meter::Faults Long(int extra) { return {.extraBytes = extra}; }
meter::Faults Late(int ms) { return {.lateBy = milliseconds(ms)}; }
meter::Faults AwayFor(int requests) { return {.failFirst = requests}; }

// A line whose bus operations are all disturbed by noise.
class NoisyBus {
 protected:
  NoisyBus() { sleeper.noise = true; }

  busproto::RecordingSleeper recorder;
  meter::SimulatedBus bus{recorder.Clock()};
  NoisySleeper sleeper{recorder, bus};

  void ExpectPortReleased() {
    EXPECT_FALSE(bus.Open());
    EXPECT_FALSE(bus.RtsOnLine());
  }
  unsigned long long TimeOf(const std::function<void()>& operation) {
    const auto before = recorder.TotalMs();
    operation();
    return recorder.TotalMs() - before;
  }
};

class KestraneUnderFaults : public NoisyBus, public ::testing::Test {
 protected:
  KestraneUnderFaults() {
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
  }
  void Search() { form.Button2Click(form.Button2); }
  void Poll() { form.Button1Click(form.Button1); }
  std::vector<int> Found() const { return form.FoundAddresses(); }
  QString State(int row) const { return form.StringGrid1->Cells(2, row); }
  meter::Meter& Add(std::uint8_t address, const meter::Faults& faults = {}) {
    return bus.AddMeter(meter::Meter(address, meter::kExampleBytes, faults));
  }

  kestrane::TForm1 form{bus, sleeper};
};

TEST_F(KestraneUnderFaults, SearchFindsOnlyGoodAnswersInItsTime) {
  for (int address : {0, 100, 255}) Add(static_cast<std::uint8_t>(address));
  Add(10, Silent());
  Add(11, Garbled());
  Add(12, WrongAddress());
  Add(14, Echo());
  Add(15, Short(2));
  Add(16, Long(5));
  Add(17, Late(800));  // lands in the wait for address 18, from the wrong address
  Add(20, AwayFor(1));

  EXPECT_EQ(TimeOf([&] { Search(); }), kSearchMs);
  EXPECT_EQ(Found(), std::vector<int>({0, 16, 100, 255}));
  EXPECT_GT(sleeper.noiseBursts, 256);
  ExpectPortReleased();

  // The meter that was away answers again; the list is rebuilt from scratch.
  EXPECT_EQ(TimeOf([&] { Search(); }), kSearchMs);
  EXPECT_EQ(Found(), std::vector<int>({0, 16, 20, 100, 255}));
  ExpectPortReleased();
}

TEST_F(KestraneUnderFaults, PollOfTenMetersRetriesTheFailingOnesAndShowsTheRest) {
  // Meter -> (faults, attempts it takes, whether it ends with readings).
  const struct {
    std::uint8_t address;
    meter::Faults faults;
    int attempts;
    bool read;
  } meters[] = {
      {1, {}, 1, true},         {2, AwayFor(7), 2, true},      {3, Silent(), 3, false},
      {4, Garbled(), 3, false}, {5, Echo(), 3, false},         {6, Short(2), 3, false},
      {7, Long(5), 1, true},    {8, WrongAddress(), 3, false}, {9, Late(800), 3, false},
      {10, {}, 1, true},
  };
  for (const auto& m : meters) Add(m.address);
  Search();
  ASSERT_EQ(form.FoundCount(), 10);
  unsigned long long attempts = 0;
  for (const auto& m : meters) {
    bus.FindMeter(m.address)->MutableFaults() = m.faults;
    attempts += static_cast<unsigned long long>(m.attempts);
  }

  EXPECT_EQ(TimeOf([&] { Poll(); }), attempts * kAttemptMs);
  for (int row = 1; row <= 10; ++row) {
    const auto& m = meters[row - 1];
    SCOPED_TRACE(m.address);
    EXPECT_EQ(State(row), m.read ? meterdecode::kStateOk : meterdecode::kStateNoLink);
    EXPECT_EQ(form.StringGrid1->Cells(3, row), m.read ? QString("5.62430") : meterdecode::kBlankReading);
    EXPECT_EQ(form.StringGrid1->Cells(0, row), "           " + QString::number(m.address));
  }
  ExpectPortReleased();

  // Trouble over: the next poll reads every meter at the first attempt.
  for (const auto& m : meters) bus.FindMeter(m.address)->MutableFaults() = {};
  sleeper.noise = false;
  EXPECT_EQ(TimeOf([&] { Poll(); }), 10 * kAttemptMs);
  for (int row = 1; row <= 10; ++row) EXPECT_EQ(State(row), meterdecode::kStateOk) << row;
  ExpectPortReleased();
}

class DoravelUnderFaults : public NoisyBus,
                           public ::testing::TestWithParam<std::pair<const char*, meter::Faults>> {
 protected:
  void Change(const QString& from, const QString& to) {
    form.Edit1->setText(from);
    form.Edit2->setText(to);
    form.Button2Click(form.Button2);
  }
  QStringList Discover() {
    form.Button1Click(form.Button1);
    QStringList items;
    for (int i = 0; i < form.ListBox1->count(); ++i) items << form.ListBox1->item(i)->text();
    return items;
  }

  doravel::TForm1 form{bus, sleeper};
};

// A faulty answer is not shown; the device may or may not have taken the new
// address, and a discovery tells which. Then a change back works.
TEST_P(DoravelUnderFaults, AddressChangeEndsInItsTimeAndTheNextWorks) {
  const meter::Faults faults = GetParam().second;
  meter::Meter& device = bus.AddMeter(meter::Meter(1, meter::DataBytes{}, faults));

  EXPECT_EQ(TimeOf([&] { Change("1", "5"); }), kAddressChangeMs);
  EXPECT_EQ(form.Edit1->text(), "1") << "a faulty answer is never shown";
  ExpectPortReleased();
  const bool moved = !faults.silent && faults.failFirst == 0;  // it heard the request
  EXPECT_EQ(device.Address(), moved ? 5 : 1);

  device.MutableFaults() = {};
  EXPECT_EQ(TimeOf([&] { EXPECT_EQ(Discover(), QStringList({moved ? "5" : "1"})); }), kDiscoveryMs);
  EXPECT_EQ(form.Edit1->text(), moved ? "5" : "1");
  EXPECT_EQ(TimeOf([&] { Change(form.Edit1->text(), "1"); }), kAddressChangeMs);
  EXPECT_EQ(form.Edit1->text(), "1");
  EXPECT_EQ(device.Address(), 1);
  ExpectPortReleased();
}

INSTANTIATE_TEST_SUITE_P(Faults, DoravelUnderFaults,
                         ::testing::Values(std::pair{"silent", Silent()}, std::pair{"late", Late(2500)},
                                           std::pair{"echo", Echo()}, std::pair{"garbled", Garbled()},
                                           std::pair{"short", Short(2)}, std::pair{"away", AwayFor(1)}),
                         [](const auto& test) { return std::string(test.param.first); });

// Noise alone, around a good answer: the answer still counts.
TEST_F(KestraneUnderFaults, NoiseBetweenFramesSpoilsNothing) {
  Add(42);
  Search();
  EXPECT_EQ(Found(), std::vector<int>({42}));
  Poll();
  EXPECT_EQ(State(1), meterdecode::kStateOk);
  EXPECT_EQ(form.StringGrid1->Cells(4, 1), "12345.67890");
}

}  // namespace
}  // namespace reliability
