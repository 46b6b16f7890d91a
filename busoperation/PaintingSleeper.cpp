/*
 * Each sleep runs a nested event loop that a single-shot precise timer quits; Wake quits the
 * innermost running loop early.
 */
#include "busoperation/PaintingSleeper.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>

namespace busoperation {

void PaintingSleeper::Sleep(unsigned milliseconds) {
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(std::chrono::milliseconds(milliseconds));
  // Restored after exec returns, so Wake reaches the outer sleep again once this inner one has
  // ended.
  QEventLoop* const outer = loop_;  // a sleep inside an event of another sleep
  loop_ = &loop;
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  loop_ = outer;
}

void PaintingSleeper::Wake() {
  if (loop_) loop_->quit();
}

}  // namespace busoperation
