// Real time, through TCommPort and its threads: the poller's search and one
// poll against the meter-bus simulator on a pseudo-terminal named COM1.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QPushButton>
#include <QTest>

#include "kestrane/Form1.h"
#include "tests/support/Bussim.h"
#include "tests/support/MeterReadings.h"
#include "tests/support/QStringPrinter.h"

namespace kestrane {
namespace {

// The DN 50 reading at address 1; raw counts (no DN) at address 200.
const std::string kDevices = std::string("1   bytes=") + test_support::kDn50ReadingHex +
                             "\n"
                             "200 bytes=00900078000039300000000B0E\n";

TEST(EndToEndTest, SearchAndPollThroughTheSerialPort) {
  test_support::BusDirectory directory(kDevices);
  const auto bussim = directory.Start();
  ASSERT_TRUE(bussim->WaitUntilServing()) << bussim->Messages();
  TForm1 form;
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  QTest::mouseClick(form.Button2, Qt::LeftButton);
  ASSERT_EQ(form.FoundAddresses(), std::vector<std::int32_t>({1, 200}));
  EXPECT_FALSE(form.CommPort1->Open());

  QTest::mouseClick(form.Button1, Qt::LeftButton);
  const auto row = [&](int r) {
    QStringList cells;
    for (int col = 0; col < 6; ++col) cells << form.StringGrid1->Cells(col, r);
    return cells;
  };
  EXPECT_EQ(row(1), QStringList({"           1", "         Ду50", "          OK ", "5.62430", "12345.67890",
                                 "1234.5"}));
  EXPECT_EQ(row(2), QStringList({"           200", "   Нет данных", "          OK ", "144.00000  *",
                                 "12345.00000  *", "12"}));
  EXPECT_FALSE(form.CommPort1->Open());
}

}  // namespace
}  // namespace kestrane
