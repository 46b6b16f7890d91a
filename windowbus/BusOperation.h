#pragma once
// One bus operation of a window at a time: the port opened for it, its
// exchanges paced by the window's sleeper, RTS off and the port closed on
// every way out, and a stop (the window being closed) that ends it at its
// next sleep, or at once when the sleeper can be woken.

#include <cstdint>
#include <functional>

#include "busproto/BusLink.h"

namespace windowbus {

// Thrown out of a sleep once a stop is requested; RunOnPort catches it. Not
// a std::exception, so that no handler takes it for an error to show.
struct Stopped {};

class BusOperation {
 public:
  // wake ends a sleep under way (the painting sleeper's Wake); may be empty.
  BusOperation(busproto::BusLink& link, busproto::Sleeper& sleeper, std::function<void()> wake = {});

  // The sleeper the operation's exchanges must use.
  busproto::Sleeper& Sleeper() { return stoppable_; }
  bool Busy() const { return busy_; }

  // Opens COM n and runs work on the open port, then closes it, also when
  // work throws or is stopped (RTS is switched off first). Returns 0 when the
  // port opened, else the error of the open (work did not run).
  std::uint32_t RunOnPort(int comNumber, const std::function<void()>& work);

  // Asks the running operation to end at its next sleep.
  void RequestStop();
  // For a window's close: when an operation runs, asks it to stop and returns
  // true (the window closes once it has ended); else false.
  bool StopIfBusy() {
    if (busy_) RequestStop();
    return busy_;
  }
  bool StopRequested() const { return stopRequested_; }

 private:
  class StoppableSleeper : public busproto::Sleeper {
   public:
    StoppableSleeper(busproto::Sleeper& inner, const bool& stop) : inner_(inner), stop_(stop) {}
    void Sleep(unsigned milliseconds) override;

   private:
    busproto::Sleeper& inner_;
    const bool& stop_;
  };

  busproto::BusLink& link_;
  std::function<void()> wake_;
  bool stopRequested_ = false;
  bool busy_ = false;
  StoppableSleeper stoppable_;
};

}  // namespace windowbus
