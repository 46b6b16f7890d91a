// The programs' sleeper keeps the window painted while a bus operation
// waits, and can be woken.

#include "windowbus/PaintingSleeper.h"

#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>

#include "tests/support/Deadline.h"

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
  QLineEdit field;
  field.show();
  int clicks = 0;
  QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
  // Text an input method commits comes without a key event.
  const auto commit = [&](const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(&field, &event);
  };
  bool timerRan = false;
  QTimer::singleShot(0, [&] {
    timerRan = true;
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::keyClick(&button, Qt::Key_Space);
    commit(QStringLiteral("300"));
  });
  PaintingSleeper sleeper;
  sleeper.Sleep(50);
  EXPECT_TRUE(timerRan);
  QCoreApplication::processEvents();
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(field.text(), "");
  QTest::mouseClick(&button, Qt::LeftButton);  // after the sleep, input works again
  EXPECT_EQ(clicks, 1);
  commit(QStringLiteral("5"));
  EXPECT_EQ(field.text(), "5");
}

TEST(PaintingSleeper, WakeEndsTheSleepUnderWay) {
  PaintingSleeper sleeper;
  bool late = false;
  QTimer::singleShot(10, [&] { sleeper.Wake(); });
  QTimer::singleShot(600000, [&] { late = true; });  // never reached: the deadline ends the run first
  {
    const test_support::Deadline deadline("a sleep of ten minutes woken after 10 ms",
                                          std::chrono::seconds(60));
    sleeper.Sleep(600000);
  }
  EXPECT_FALSE(late);
  sleeper.Wake();  // nothing under way: nothing happens
}

}  // namespace
}  // namespace windowbus
