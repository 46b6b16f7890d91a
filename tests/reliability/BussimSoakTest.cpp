// Ten minutes of real time: Kestrane's window, with the serial port component
// and real sleeps, polls five moving meters served by bussim every minute.
// Every poll reads every meter; between polls the port is closed, no thread
// is left over, and memory does not grow. Labelled soak: not part of the
// default run. Run it with
//   ctest --test-dir build -L soak --output-on-failure   (or bin/reliability_bussim_soak_test)
// (about 13 minutes: a full search first, then the ten minutes of polling).

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "busproto/CommPortLink.h"
#include "busproto/ThreadSleeper.h"
#include "kestrane/Form1.h"
#include "meterdecode/GridTexts.h"
#include "tests/reliability/RealLine.h"
#include "tests/support/QStringPrinter.h"

namespace reliability {
namespace {

constexpr int kMeters = 5;
constexpr const char* kDevices =
    "10 dn=7 flow=1000 volume=123456789 hours=12345 deposit=50 moving\n"
    "20 dn=4 flow=8000 moving\n"
    "30 dn=10 flow=300 volume=5000000 moving\n"
    "40 dn=2 flow=16000 hours=100 moving\n"
    "50 dn=12 flow=12 moving\n";

// The port calls of the window, with a look at the window after each operation.
class WatchedLink : public busproto::CommPortLink {
 public:
  using CommPortLink::CommPortLink;
  void SetOpen(bool open) override {
    CommPortLink::SetOpen(open);
    if (!open && afterClose) afterClose();
  }
  std::function<void()> afterClose;
};

TEST(BussimSoak, TenMinutesOfAutomaticPolling) {
  BusDirectory directory(kDevices);
  auto bussim = directory.Start({"--fast"});
  ASSERT_TRUE(bussim->WaitUntilServing()) << bussim->Messages();

  auto port = ProgramPort();
  WatchedLink link(*port);
  busproto::ThreadSleeper sleeper;
  kestrane::TForm1 form(link, sleeper);
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  form.Button2Click(form.Button2);
  ASSERT_EQ(form.FoundCount(), kMeters);
  const ProcessSample idle = SampleProcess();

  std::vector<ProcessSample> samples;
  int polls = 0;
  link.afterClose = [&] {
    ++polls;
    for (int row = 1; row <= kMeters; ++row)
      EXPECT_EQ(form.StringGrid1->Cells(2, row).trimmed(), "OK") << "poll " << polls << " row " << row;
    samples.push_back(SampleProcess());
  };
  form.Edit1->setText("1");
  QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
  ASSERT_EQ(form.Timer1->Interval(), 60000u);
  QTest::qWait(10 * 60 * 1000 + 30 * 1000);  // the tenth poll starts at ten minutes
  QTest::mouseClick(form.CheckBox1, Qt::LeftButton);

  EXPECT_EQ(polls, 10);
  ASSERT_FALSE(samples.empty());
  std::printf("idle after the search: %ld kB, %d threads\n", idle.residentKb, idle.threads);
  for (const ProcessSample& s : samples) {
    std::printf("after a poll: %ld kB, %d threads\n", s.residentKb, s.threads);
    EXPECT_EQ(s.threads, samples.front().threads);
    EXPECT_LE(s.threads, idle.threads);
  }
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(samples.back().residentKb - samples.front().residentKb, 1024);
#endif
  EXPECT_FALSE(port->Open());
}

}  // namespace
}  // namespace reliability
