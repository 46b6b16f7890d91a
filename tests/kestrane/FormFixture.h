#pragma once
// A shown and activated poller window whose bus operations run over simulated
// meters in virtual time, so a whole search takes milliseconds.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "kestrane/Form1.h"
#include "testing/HookedSleeper.h"
#include "testing/RecordingSleeper.h"
#include "testing/SimulatedBus.h"
#include "tests/support/MeterReadings.h"
#include "tests/support/QStringPrinter.h"

namespace kestrane::testing {

using test_support::kDn50Reading;
using test_support::With;

class FormTest : public ::testing::Test {
 protected:
  FormTest() {
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
  }

  meter::Meter& AddMeter(std::uint8_t address, const meter::DataBytes& bytes = kDn50Reading<>,
                         const meter::Faults& faults = {}) {
    return bus.AddMeter(meter::Meter(address, bytes, faults));
  }
  void Search() { QTest::mouseClick(form.Button2, Qt::LeftButton); }
  void Poll() { QTest::mouseClick(form.Button1, Qt::LeftButton); }
  QString Cell(int col, int row) const { return form.StringGrid1->Cells(col, row); }

  busproto::RecordingSleeper recorder;
  meter::SimulatedBus bus{recorder.Clock()};
  busproto::HookedSleeper sleeper{recorder};  // the window's; its hooks look on
  TForm1 form{bus, sleeper};
};

}  // namespace kestrane::testing
