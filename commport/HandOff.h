#pragma once
// Marks a notification thread's hand-off as running in the GUI thread, so
// that a close made by one of its handlers does not wait for that thread.

#include "commport/CommPort.h"

namespace commport {

class HandOffScope {
 public:
  HandOffScope(TCommPort& port, const TThread* thread) : port_(port) { port_.BeginHandOff(thread); }
  ~HandOffScope() { port_.EndHandOff(); }
  HandOffScope(const HandOffScope&) = delete;
  HandOffScope& operator=(const HandOffScope&) = delete;

 private:
  TCommPort& port_;
};

}  // namespace commport
