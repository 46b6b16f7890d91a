// The programs' bus operations through the real serial port component on a
// pseudo-terminal served by bussim, in (shortened) real time:
// - the converter unplugged in the middle of a search, a poll and an address
//   change: the operation ends, the port closes and no thread is left
//   behind; the next operation fails cleanly, and works once it is back;
// - Kestrane and Doravel on one port at once: the second finds the port not
//   open, says so and does nothing else, and the first is not disturbed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "busproto/CommPortLink.h"
#include "doravel/Form1.h"
#include "kestrane/Form1.h"
#include "meterdecode/GridTexts.h"
#include "testing/ApplicationRecorder.h"
#include "testing/HookedSleeper.h"
#include "tests/reliability/RealLine.h"
#include "tests/support/QStringPrinter.h"

namespace reliability {
namespace {

constexpr const char* kDevices =
    "1 dn=7 flow=1000 volume=123456789 hours=12345 deposit=50\n3 dn=7\n200 dn=7\n";
constexpr long kSleepsPerSearchExchange = 10;  // pre-send, eight pauses, answer wait

class RealPort : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline = SampleProcess();
    ASSERT_TRUE(bussim->WaitUntilServing()) << bussim->Messages();
  }
  void Unplug() { bussim->Stop(); }
  void PlugBackIn() {
    bussim = directory.Start({"--fast"});
    ASSERT_TRUE(bussim->WaitUntilServing()) << bussim->Messages();
  }
  // The port is closed and its five threads are gone (Qt's pool threads may
  // have expired meanwhile: no more threads than before, not exactly as many).
  void ExpectReleased(TCommPort& p) {
    EXPECT_FALSE(p.Open());
    EXPECT_FALSE(p.IsEnabled());
    EXPECT_LE(SampleProcess().threads, baseline.threads);
  }

  BusDirectory directory{kDevices};
  std::unique_ptr<Bussim> bussim = directory.Start({"--fast"});
  ProcessSample baseline;
  TenthSleeper tenth;
  busproto::HookedSleeper sleeper{tenth};  // a test steps in before a sleep
};

class KestraneOnRealPort : public RealPort {
 protected:
  void SetUp() override {
    RealPort::SetUp();
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    baseline = SampleProcess();  // with the threads a shown window brings
  }
  void Search() { form.Button2Click(form.Button2); }
  // A search gives each address one try: on a loaded machine an answer may
  // come after its wait. Where a search is only the way to a poll, repeat it.
  void SearchUntilAllFound() {
    for (int search = 0; search < 3 && Found() != std::vector<int>({1, 3, 200}); ++search) Search();
  }
  void Poll() { form.Button1Click(form.Button1); }
  std::vector<int> Found() const { return form.FoundAddresses(); }
  QString State(int row) const { return form.StringGrid1->Cells(2, row); }

  std::unique_ptr<TCommPort> port = ProgramPort();
  busproto::CommPortLink link{*port};
  kestrane::TForm1 form{link, sleeper};
};

TEST_F(KestraneOnRealPort, UnpluggedDuringASearch) {
  // Gone while address 100 is probed: what answered before is listed, nothing after.
  sleeper.beforeSleep = [&](long n) {
    if (n == 100 * kSleepsPerSearchExchange + 1) Unplug();
  };
  Search();
  // Those that answered in time before it went: a loaded machine may miss one.
  EXPECT_THAT(Found(), ::testing::IsSubsetOf({1, 3}));
  EXPECT_EQ(sleeper.sleeps, 256 * kSleepsPerSearchExchange);
  ExpectReleased(*port);

  // Still unplugged: the port does not open, so nothing is probed, and the
  // message says the device is not there.
  sleeper.beforeSleep = nullptr;
  sleeper.sleeps = 0;
  {
    fw::fake::ApplicationRecorder shown;
    Search();
    ASSERT_EQ(shown.Messages().size(), 1u);
    EXPECT_NE(shown.Messages()[0].text.find("не найдено"), std::string::npos) << shown.Messages()[0].text;
  }
  EXPECT_EQ(form.FoundCount(), 0);
  EXPECT_EQ(sleeper.sleeps, 0);
  ExpectReleased(*port);

  PlugBackIn();
  SearchUntilAllFound();
  EXPECT_EQ(Found(), std::vector<int>({1, 3, 200}));
  ExpectReleased(*port);
}

TEST_F(KestraneOnRealPort, UnpluggedDuringAPoll) {
  SearchUntilAllFound();
  ASSERT_EQ(Found(), std::vector<int>({1, 3, 200}));
  // Gone in the third exchange of the first meter's first attempt.
  sleeper.sleeps = 0;
  sleeper.beforeSleep = [&](long n) {
    if (n == 2 * kSleepsPerSearchExchange + 3) Unplug();
  };
  Poll();
  for (int row = 1; row <= 3; ++row) EXPECT_EQ(State(row), meterdecode::kStateNoLink) << row;
  EXPECT_EQ(sleeper.sleeps, 3 * 3 * 7 * kSleepsPerSearchExchange) << "three attempts of seven exchanges each";
  ExpectReleased(*port);

  PlugBackIn();
  sleeper.beforeSleep = nullptr;
  Poll();
  for (int row = 1; row <= 3; ++row) EXPECT_EQ(State(row), meterdecode::kStateOk) << row;
  EXPECT_EQ(form.StringGrid1->Cells(3, 1), "5.62430");
  ExpectReleased(*port);
}

class DoravelOnRealPort : public RealPort {
 protected:
  void Change(const QString& from, const QString& to) {
    form.Edit1->setText(from);
    form.Edit2->setText(to);
    form.Button2Click(form.Button2);
  }

  std::unique_ptr<TCommPort> port = ProgramPort();
  busproto::CommPortLink link{*port};
  doravel::TForm1 form{link, sleeper};
};

TEST_F(DoravelOnRealPort, UnpluggedDuringAnAddressChange) {
  // Gone during the pause before the request: nothing reaches the meter.
  sleeper.beforeSleep = [&](long n) {
    if (n == 1) Unplug();
  };
  Change("1", "5");
  EXPECT_EQ(form.Edit1->text(), "1");
  EXPECT_EQ(sleeper.sleeps, kSleepsPerSearchExchange);
  ExpectReleased(*port);

  // Still unplugged: the port does not open, nothing is sent, the entries are not judged.
  sleeper.beforeSleep = nullptr;
  sleeper.sleeps = 0;
  form.Edit1->setText("x");
  {
    fw::fake::ApplicationRecorder shown;
    form.Button2Click(form.Button2);
    EXPECT_EQ(shown.Messages().size(), 1u);
  }
  EXPECT_EQ(sleeper.sleeps, 0);
  EXPECT_NE(form.Edit1->palette().color(QPalette::Base), QColor(Qt::red));
  ExpectReleased(*port);

  PlugBackIn();
  Change("1", "5");
  EXPECT_EQ(form.Edit1->text(), "5");
  ExpectReleased(*port);
}

// Doravel's operations run while Kestrane's poll holds the port.
TEST_F(KestraneOnRealPort, SecondProgramFindsThePortTaken) {
  SearchUntilAllFound();
  ASSERT_EQ(Found(), std::vector<int>({1, 3, 200}));

  TenthSleeper doravelTenth;
  busproto::HookedSleeper doravelSleeper{doravelTenth};
  auto doravelPort = ProgramPort();
  busproto::CommPortLink doravelLink(*doravelPort);
  doravel::TForm1 doravel(doravelLink, doravelSleeper);
  doravel.Edit1->setText("1");
  doravel.Edit2->setText("x");
  doravel.Label3->setText("before");
  bool ran = false;
  sleeper.beforeSleep = [&](long n) {
    if (n != 5 || ran) return;
    ran = true;
    ASSERT_TRUE(port->Open());
    fw::fake::ApplicationRecorder shown;
    doravel.Button1Click(doravel.Button1);  // discovery
    EXPECT_EQ(doravel.ListBox1->count(), 0);
    EXPECT_EQ(doravel.Label3->text(), "before");
    doravel.Button2Click(doravel.Button2);   // address change: the entries are not even judged
    ASSERT_EQ(shown.Messages().size(), 2u);  // each told that the port is held, and by whom
    EXPECT_NE(shown.Messages()[0].text.find("занят программой"), std::string::npos)
        << shown.Messages()[0].text;
    EXPECT_NE(doravel.Edit2->palette().color(QPalette::Base), QColor(Qt::red));
    EXPECT_EQ(doravel.Edit1->text(), "1");
    EXPECT_EQ(doravelSleeper.sleeps, 0);
    EXPECT_FALSE(doravelPort->Open());
  };
  sleeper.sleeps = 0;
  Poll();
  EXPECT_TRUE(ran);
  // Undisturbed: every meter read (at the first attempt, or on a loaded
  // machine at a later one, which the count of sleeps cannot tell apart).
  for (int row = 1; row <= 3; ++row) EXPECT_EQ(State(row), meterdecode::kStateOk) << row;
  EXPECT_EQ(form.StringGrid1->Cells(3, 1), "5.62430");
  EXPECT_EQ(form.StringGrid1->Cells(4, 1), "12345.67890");
  ExpectReleased(*port);

  // Port free again: Doravel's discovery works.
  doravel.Button1Click(doravel.Button1);
  EXPECT_EQ(doravel.ListBox1->count(), 3);
  ExpectReleased(*doravelPort);
}

}  // namespace
}  // namespace reliability
