// The program's sleeper keeps the window painted while a bus operation waits.

#include "doravel/PaintingSleeper.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace doravel {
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

}  // namespace
}  // namespace doravel
