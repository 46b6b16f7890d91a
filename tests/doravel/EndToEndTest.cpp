// The program's own window and port component against bussim on a
// pseudo-terminal, in real time: an address change from 1 to 5, then the
// meter answers at 5.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include "busproto/CommPortLink.h"
#include "busproto/Exchange.h"
#include "busproto/ThreadSleeper.h"
#include "doravel/Form1.h"

namespace doravel::testing {
namespace {

using ::testing::HasSubstr;

constexpr int kStartMs = 20000;  // generous: the machine may be loaded

class Bussim {
 public:
  Bussim(const QString& link, const QString& devices, const QString& log) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral(BUSSIM_PATH), {"--link", link, "--devices", devices, "--log", log});
  }
  ~Bussim() {
    process_.terminate();
    if (!process_.waitForFinished(kStartMs)) process_.kill();
  }
  // Waits until it says it serves, or gives up.
  bool WaitUntilServing(const QString& text) {
    QDeadlineTimer deadline(kStartMs);
    while (!messages_.contains(text)) {
      if (!process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
      messages_ += QString::fromUtf8(process_.readAll());
    }
    return true;
  }
  const QString& Messages() const { return messages_; }

 private:
  QProcess process_;
  QString messages_;
};

std::string ReadText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

TEST(DoravelEndToEnd, MeterTakesItsNewAddressThroughTheRealPort) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString link = dir.filePath("com1"), devices = dir.filePath("bus.txt"), log = dir.filePath("frames.log");
  {
    QFile file(devices);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1 dn=7\n");
  }
  Bussim bussim(link, devices, log);
  ASSERT_TRUE(bussim.WaitUntilServing("addresses 1")) << bussim.Messages().toStdString();
  qputenv("COMPORT_COM1", link.toUtf8());

  TForm1 form;
  form.Edit1->setText("1");
  form.Edit2->setText("5");
  form.Button2Click(form.Button2);
  EXPECT_EQ(form.Edit1->text(), "5");
  EXPECT_FALSE(form.CommPort1->Open());

  // The meter answers at 5 now: one probe through the same component.
  busproto::CommPortLink port(*form.CommPort1);
  busproto::ThreadSleeper sleeper;
  port.SetComNumber(1);
  port.SetOpen(true);
  ASSERT_TRUE(port.Open());
  busproto::ExchangeState probe;
  probe.FAddress = 5;
  probe.FRegister = busproto::kProbeRegister;
  busproto::BusExchange(probe, port, sleeper, busproto::kDiscoveryTiming);
  port.SetOpen(false);
  EXPECT_EQ(probe.FBadAnswer, 0);

  const std::string frames = ReadText(log);
  EXPECT_THAT(frames, HasSubstr("heard    01 03 00 0D 05 01 E6 69"));
  EXPECT_THAT(frames, HasSubstr("meter 1 moves to address 5"));
  EXPECT_THAT(frames, HasSubstr("answered 05 03 01 00 05 00"));
  EXPECT_THAT(frames, HasSubstr("heard    05 03 00 01 00 01"));
  qunsetenv("COMPORT_COM1");
}

}  // namespace
}  // namespace doravel::testing
