// Automatic polling of five meters every minute for 30 minutes of virtual
// time, on a line with noise and with meters whose readings move: every poll
// reads every meter in its paced time, nothing is lost, and neither memory
// nor the number of threads grows.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "kestrane/Form1.h"
#include "meter/DemoMeters.h"
#include "meterdecode/GridTexts.h"
#include "tests/reliability/FaultyLine.h"
#include "tests/reliability/ProcessSample.h"
#include "tests/support/QStringPrinter.h"

namespace reliability {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

constexpr int kMeters = 5;
constexpr unsigned long long kPollMs = kMeters * 8840ull;

class AutoPollSoak : public ::testing::Test {
 protected:
  AutoPollSoak() {
    sleeper.noise = true;
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
  }

  // The timer's tick, at the virtual time it falls due.
  void TickAt(milliseconds due) {
    const auto now = recorder.Clock().Now();
    if (due > now) recorder.Clock().Advance(due - now);
    QTimer* timer = form.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->isActive());
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
  }
  double Volume(int row) const { return form.StringGrid1->Cells(4, row).trimmed().toDouble(); }

  busproto::RecordingSleeper recorder;
  meter::SimulatedBus bus{recorder.Clock()};
  NoisySleeper sleeper{recorder, bus};
  kestrane::TForm1 form{bus, sleeper};
};

TEST_F(AutoPollSoak, ThirtyMinutesOfPollingEveryMinute) {
  meter::Faults moving;
  moving.moving = true;
  for (int i = 1; i <= kMeters; ++i)
    bus.AddMeter(meter::Meter(static_cast<std::uint8_t>(10 * i), meter::kExampleBytes, moving));
  form.Button2Click(form.Button2);
  ASSERT_EQ(form.FoundCount(), kMeters);

  form.Edit1->setText("1");
  QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
  ASSERT_EQ(form.Timer1->Interval(), 60000u);

  const auto start = std::chrono::duration_cast<milliseconds>(recorder.Clock().Now());
  std::vector<double> lastVolume(kMeters + 1, 0.0);
  ProcessSample first{}, last{};
  int polls = 0;
  for (auto due = start + minutes(1); due <= start + minutes(30); due += minutes(1)) {
    bus.ClearCalls();
    recorder.ClearSleeps();
    TickAt(due);
    ++polls;
    EXPECT_EQ(recorder.TotalMs(), kPollMs) << "poll " << polls;
    for (int row = 1; row <= kMeters; ++row) {
      EXPECT_EQ(form.StringGrid1->Cells(2, row), meterdecode::kStateOk) << "poll " << polls << " row " << row;
      EXPECT_GE(Volume(row), lastVolume[row]) << "poll " << polls << " row " << row;
      lastVolume[row] = Volume(row);
    }
    EXPECT_FALSE(bus.Open());
    EXPECT_FALSE(bus.RtsOnLine());
    last = SampleProcess();
    if (polls == 1) first = last;
  }
  EXPECT_EQ(polls, 30);
  std::printf("after poll 1: %ld kB, %d threads; after poll %d: %ld kB, %d threads\n", first.residentKb,
              first.threads, polls, last.residentKb, last.threads);
  EXPECT_EQ(last.threads, first.threads);
#if !defined(__SANITIZE_ADDRESS__)
  // The simulated line keeps a record of every byte (some hundreds of kB here); the window nothing.
  EXPECT_LT(last.residentKb - first.residentKb, 4096);
#endif
}

}  // namespace
}  // namespace reliability
