/*
 * Wraps a QTimer owned by the given parent so that an interval of 0, or one too large for QTimer's
 * int, stops it instead of firing on every loop pass.
 */
#include "kestrane/Timer.h"

#include <limits>

namespace kestrane {

TTimer::TTimer(QObject* parent, std::function<void()> onTimer) : timer_(new QTimer(parent)) {
  QObject::connect(timer_, &QTimer::timeout, timer_, std::move(onTimer));
}

void TTimer::SetInterval(unsigned milliseconds) {
  if (milliseconds == 0 || milliseconds > static_cast<unsigned>(std::numeric_limits<int>::max())) {
    timer_->stop();
    interval_ = 0;
    return;
  }
  interval_ = milliseconds;
  // start() restarts the count even when the timer is already running.
  timer_->start(static_cast<int>(milliseconds));
}

}  // namespace kestrane
