#pragma once
// A timer whose interval 0 means "does not tick" (a plain QTimer with
// interval 0 would fire on every pass of the event loop). Setting an interval
// restarts the count.

#include <functional>

#include <QTimer>

namespace kestrane {

class TTimer {
 public:
  TTimer(QObject* parent, std::function<void()> onTimer);

  unsigned Interval() const { return interval_; }
  // `milliseconds` must fit an int; larger values stop the timer.
  void SetInterval(unsigned milliseconds);
  bool Active() const { return timer_->isActive(); }

 private:
  QTimer* timer_;
  unsigned interval_ = 0;
};

}  // namespace kestrane
