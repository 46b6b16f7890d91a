// The programs' sleeper keeps the window painted while a bus operation
// waits, and can be woken.

#include "busoperation/PaintingSleeper.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

namespace busoperation {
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
}  // namespace busoperation
