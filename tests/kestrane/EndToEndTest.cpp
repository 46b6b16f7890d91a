// Real time, through TCommPort and its threads: the poller's search and one
// poll against the meter-bus simulator on a pseudo-terminal named COM1.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "kestrane/Form1.h"
#include "tests/kestrane/QStringPrinter.h"

namespace kestrane {
namespace {

// The worked example at address 1; raw counts (no DN) at address 200.
constexpr char kDevices[] =
    "1   bytes=00E80339300015CD5B07003207\n"
    "200 bytes=00900078000039300000000B0E\n";

class Bussim {
 public:
  Bussim() {
    QFile devices(dir_.filePath("devices"));
    EXPECT_TRUE(devices.open(QIODevice::WriteOnly));
    devices.write(kDevices);
    devices.close();
    process_.start(BUSSIM_PATH, {"--link", Link(), "--devices", devices.fileName()});
    EXPECT_TRUE(process_.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor([this] { return QFileInfo::exists(Link()); }, 10000));
  }
  ~Bussim() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished();
  }
  QString Link() const { return dir_.filePath("com1"); }

 private:
  QTemporaryDir dir_;
  QProcess process_;
};

TEST(EndToEndTest, SearchAndPollThroughTheSerialPort) {
  Bussim bussim;
  qputenv("COMPORT_COM1", bussim.Link().toUtf8());
  TForm1 form;
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  QTest::mouseClick(form.Button2, Qt::LeftButton);
  ASSERT_EQ(form.FFoundCount, 2);
  EXPECT_EQ(form.FFoundAddresses[1], 1);
  EXPECT_EQ(form.FFoundAddresses[2], 200);
  EXPECT_FALSE(form.CommPort1->Open());

  QTest::mouseClick(form.Button1, Qt::LeftButton);
  const auto row = [&](int r) {
    QStringList cells;
    for (int col = 0; col < 6; ++col) cells << form.StringGrid1->Cells(col, r);
    return cells;
  };
  EXPECT_EQ(row(1), QStringList({"           1", "         Ду50", "          OK ", "5.62430",
                                 "12345.67890", "1234.5"}));
  EXPECT_EQ(row(2), QStringList({"           200", "   Нет данных", "          OK ", "144.00000  *",
                                 "12345.00000  *", "12"}));
  EXPECT_FALSE(form.CommPort1->Open());
}

}  // namespace
}  // namespace kestrane
