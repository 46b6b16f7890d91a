#pragma once
// A shown and activated poller window whose bus operations run over simulated
// meters in virtual time, so a whole search takes milliseconds.

#include <gtest/gtest.h>

#include <functional>

#include <QPushButton>
#include <QTest>

#include "busproto/RecordingSleeper.h"
#include "kestrane/Form1.h"
#include "meter/SimulatedBus.h"
#include "tests/kestrane/QStringPrinter.h"

namespace kestrane::testing {

// DN 50, no error, no deposits, flow count 1000, hours 12345, volume 123456789.
inline constexpr meter::DataBytes kWorkedExample = {0x00, 0xE8, 0x03, 0x39, 0x30, 0x00, 0x15,
                                                    0xCD, 0x5B, 0x07, 0x00, 50,   0x07};

inline meter::DataBytes With(meter::DataBytes bytes, std::size_t index, std::uint8_t value) {
  bytes[index] = value;
  return bytes;
}

// Records every sleep in virtual time and lets a test look at the window
// while an operation is under way.
class WatchingSleeper : public busproto::Sleeper {
 public:
  explicit WatchingSleeper(busproto::RecordingSleeper& recorder) : recorder_(recorder) {}
  void Sleep(unsigned milliseconds) override {
    recorder_.Sleep(milliseconds);
    if (onSleep) onSleep();
  }
  std::function<void()> onSleep;

 private:
  busproto::RecordingSleeper& recorder_;
};

class FormTest : public ::testing::Test {
 protected:
  FormTest() {
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
  }

  meter::Meter& AddMeter(std::uint8_t address, const meter::DataBytes& bytes = kWorkedExample,
                         const meter::Faults& faults = {}) {
    return bus.AddMeter(meter::Meter(address, bytes, faults));
  }
  void Search() { QTest::mouseClick(form.Button2, Qt::LeftButton); }
  void Poll() { QTest::mouseClick(form.Button1, Qt::LeftButton); }
  QString Cell(int col, int row) const { return form.StringGrid1->Cells(col, row); }

  busproto::RecordingSleeper recorder;
  meter::SimulatedBus bus{recorder.Clock()};
  WatchingSleeper sleeper{recorder};
  TForm1 form{bus, sleeper};
};

}  // namespace kestrane::testing
