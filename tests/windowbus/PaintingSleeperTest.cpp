// The programs' sleeper keeps the window painted while a bus operation
// waits, and can be woken.

#include "windowbus/PaintingSleeper.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace windowbus {
namespace {

class PaintCounter : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(PaintingSleeper, PendingPaintsHappenDuringTheSleep) {
  PaintCounter widget;
  widget.show();
  PaintingSleeper sleeper;
  sleeper.Sleep(1);
  const int before = widget.paints;
  widget.update();  // only queues a paint
  sleeper.Sleep(1);
  EXPECT_GT(widget.paints, before);
}

// Clicks and keys that arrive during a sleep are dropped, not held back for
// later; timers run.
TEST(PaintingSleeper, InputDuringTheSleepIsDropped) {
  QPushButton button("x");
  button.show();
  int clicks = 0;
  QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
  bool timerRan = false;
  QTimer::singleShot(0, [&] {
    timerRan = true;
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::keyClick(&button, Qt::Key_Space);
  });
  PaintingSleeper sleeper;
  sleeper.Sleep(50);
  EXPECT_TRUE(timerRan);
  QCoreApplication::processEvents();
  EXPECT_EQ(clicks, 0);
  QTest::mouseClick(&button, Qt::LeftButton);  // after the sleep, input works again
  EXPECT_EQ(clicks, 1);
}

TEST(PaintingSleeper, WakeEndsTheSleepUnderWay) {
  PaintingSleeper sleeper;
  bool late = false;
  QTimer::singleShot(10, [&] { sleeper.Wake(); });
  QTimer::singleShot(600000, [&] { late = true; });  // never reached: the test would time out first
  sleeper.Sleep(600000);
  EXPECT_FALSE(late);
  sleeper.Wake();  // nothing under way: nothing happens
}

}  // namespace
}  // namespace windowbus
